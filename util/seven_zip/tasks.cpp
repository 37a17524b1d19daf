/*
 * Shares queued tasks between helper threads and the threads that call in. One mutex guards both
 * queues, the running count and the stop flag, and one condition variable tells of changes to
 * them. A task is taken under the lock but run without it, so it may queue more work itself.
 */
#include "util/seven_zip/tasks.h"

#include <system_error>

namespace Util {

CSevenZipTasks::CSevenZipTasks(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: the work is shared among those there are
    }
  }
}

CSevenZipTasks::~CSevenZipTasks() {
  {
    std::lock_guard<std::mutex> hold(lock);
    // Helpers look at this only after finding nothing to take, so what is still queued runs before
    // they are joined.
    stopping = true;
  }
  changed.notify_all();
  for (std::thread& helper : helpers) helper.join();
}

void CSevenZipTasks::queueJob(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(lock);
    jobs.push_back(std::move(job));
  }
  changed.notify_one();
}

void CSevenZipTasks::queueHelp(std::function<void()> task) {
  if (helpers.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    help.push_back(std::move(task));
  }
  changed.notify_one();
}

// With the lock held.
bool CSevenZipTasks::takeTask(std::function<void()>& task, bool helpOnly) {
  std::deque<std::function<void()>>& from = !help.empty() || helpOnly ? help : jobs;
  if (from.empty()) return false;
  task = std::move(from.front());
  from.pop_front();
  // Counted under the lock that took the task off its queue, so runAll() cannot find empty queues
  // and nothing running while this task may still queue more.
  ++running;
  return true;
}

// Runs the task with the lock let go, the lock held again after.
void CSevenZipTasks::run(std::unique_lock<std::mutex>& hold, std::function<void()>& task) {
  hold.unlock();
  task();
  // Frees what the task captured before it stops counting as running, and outside the lock.
  task = nullptr;
  hold.lock();
  --running;
  changed.notify_all();
}

void CSevenZipTasks::work() {
  std::unique_lock<std::mutex> hold(lock);
  for (std::function<void()> task;;) {
    if (takeTask(task, false))
      run(hold, task);
    else if (stopping)
      return;
    else
      changed.wait(hold);
  }
}

void CSevenZipTasks::runAll() {
  std::unique_lock<std::mutex> hold(lock);
  for (std::function<void()> task;;) {
    if (takeTask(task, false))
      run(hold, task);
    else if (running == 0)
      return;
    else
      changed.wait(hold);
  }
}

void CSevenZipTasks::helpUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> hold(lock);
  for (std::function<void()> task; !done();) {
    if (takeTask(task, true))
      run(hold, task);
    else
      changed.wait(hold);
  }
}

void CSevenZipTasks::wake() {
  // Taking the lock keeps the notice from falling between a waiter's done() test and its wait.
  std::lock_guard<std::mutex> hold(lock);
  changed.notify_all();
}

}  // namespace Util

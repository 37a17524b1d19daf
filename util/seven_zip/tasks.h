#pragma once
// The threads an archive is extracted on: the caller's and as many more as it is given. Jobs (a
// folder each) are taken in the order they were queued; a job may queue help for itself (the
// parts of an LZMA2 stream, the pieces of a stored file, a large file's checksum), which any
// thread takes before the next job, and the job's own thread too while it waits for it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Util {

class CSevenZipTasks {
 public:
  // threads in all, the caller's among them; 1 runs everything on the caller's thread, in
  // order, as it is queued.
  explicit CSevenZipTasks(unsigned threads);
  ~CSevenZipTasks();
  CSevenZipTasks(const CSevenZipTasks&) = delete;
  CSevenZipTasks& operator=(const CSevenZipTasks&) = delete;

  unsigned threads() const { return unsigned(helpers.size()) + 1; }
  void queueJob(std::function<void()> job);
  // On one thread, help runs at once, on the caller's.
  void queueHelp(std::function<void()> help);
  // The caller's thread takes its share until every task queued has run.
  void runAll();
  // Runs queued help on the calling thread until done() holds, waiting while there is none; a
  // task that done() waits for tells so with wake().
  void helpUntil(const std::function<bool()>& done);
  void wake();

 private:
  bool takeTask(std::function<void()>& task, bool helpOnly);
  void run(std::unique_lock<std::mutex>& hold, std::function<void()>& task);
  void work();

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs, help;
  size_t running = 0;
  bool stopping = false;
  std::vector<std::thread> helpers;
};

}  // namespace Util

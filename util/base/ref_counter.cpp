#include <atomic>

#include "util/base/death_notice.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/base/trace.h"

namespace Util {

namespace {
std::atomic<TDeathListener> deathListener{nullptr};
}  // namespace

void listenToDeaths(TDeathListener listener) {
  deathListener.store(listener, std::memory_order_release);
}

void tellDeath(const void* address) {
  if (TDeathListener listener = deathListener.load(std::memory_order_acquire)) listener(address);
}

CRefCounter::~CRefCounter() {
  // Only a watched object is told: an unwatched death costs one test.
  if (watches) tellDeath(this);
  // Deleting an object that someone still holds is a programming error; it is logged rather
  // than stopped so that the rest of the run stays observable.
  if (count != 0)
    debugLog("CRefCounter destroyed while still held (count %d)", static_cast<int>(count));
}

CObsPtrTarget::~CObsPtrTarget() {
  if (proxy) proxy->target = nullptr;
}

CObsPtrProxy::~CObsPtrProxy() {
  if (target) target->proxy = nullptr;
}

CObsPtrProxy* CObsPtrProxy::of(CObsPtrTarget* target) {
  if (!target->proxy) target->proxy = new CObsPtrProxy(target);
  return target->proxy;
}

}  // namespace Util

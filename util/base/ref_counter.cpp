#include <atomic>

#include "util/obs_ptr.h"
#include "util/smart_ptr.h"
#include "util/trace.h"

namespace Util {

namespace {

std::atomic<TDeathListener> deathListener{nullptr};

}  // namespace

void setDeathListener(TDeathListener listener) {
  deathListener.store(listener, std::memory_order_release);
}

CRefCounter::~CRefCounter() {
  if (watches)
    if (const TDeathListener listener = deathListener.load(std::memory_order_acquire))
      listener(this);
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

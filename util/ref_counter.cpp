#include "util/counted_deaths.h"
#include "util/obs_ptr.h"
#include "util/read_ledger.h"
#include "util/smart_ptr.h"
#include "util/trace.h"

namespace Util {

CRefCounter::~CRefCounter() {
  CReadLedger::objectDied(this);
  CCountedDeaths::died(this);
  // Deleting an object that someone still holds is a programming error; it is logged rather
  // than stopped so that the rest of the run stays observable.
  if (count != 0)
    debugLog("CRefCounter destroyed while still held (count %d)", static_cast<int>(count));
}

thread_local CCountedDeaths* CCountedDeaths::innermost = nullptr;

CCountedDeaths::CCountedDeaths(std::vector<const CRefCounter*>& died)
    : log(died), outer(innermost) {
  innermost = this;
}

CCountedDeaths::~CCountedDeaths() { innermost = outer; }

void CCountedDeaths::died(const CRefCounter* object) {
  for (CCountedDeaths* watch = innermost; watch; watch = watch->outer) watch->log.push_back(object);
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

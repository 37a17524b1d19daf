#pragma once
// Observer pointers: links to objects that may die first. They read null once their target
// is destroyed. Observers share one counted proxy per target instead of counting the target.
#include "util/base/smart_ptr.h"

namespace Util {

class CObsPtrProxy;

class CObsPtrTarget {
 public:
  CObsPtrTarget() = default;
  // A copy is a new target that nobody observes yet.
  CObsPtrTarget(const CObsPtrTarget&) {}
  CObsPtrTarget& operator=(const CObsPtrTarget&) { return *this; }
  virtual ~CObsPtrTarget();

  // The target's proxy, null while nobody observes it. The target holds no count on it.
  CObsPtrProxy* getObsProxy() const { return proxy; }

 private:
  friend class CObsPtrProxy;
  CObsPtrProxy* proxy = nullptr;
};

class CObsPtrProxy : public CRefCounter {
 public:
  explicit CObsPtrProxy(CObsPtrTarget* t) : target(t) {}
  ~CObsPtrProxy() override;

  // Null once the target is destroyed.
  CObsPtrTarget* getTarget() const { return target; }

  // The proxy of a target, made and linked on its first observation.
  static CObsPtrProxy* of(CObsPtrTarget* target);

 private:
  friend class CObsPtrTarget;
  CObsPtrTarget* target;
};

// T derives from CObsPtrTarget, as its first base or further in.
template <class T>
class CObsPtr {
 public:
  CObsPtr() = default;
  CObsPtr(T* p) { *this = p; }
  CObsPtr(const CObsPtr&) = default;
  CObsPtr& operator=(const CObsPtr&) = default;  // CSmartPtr keeps the safe count order

  CObsPtr& operator=(T* p) {
    proxy = p ? CObsPtrProxy::of(static_cast<CObsPtrTarget*>(p)) : nullptr;
    return *this;
  }

  bool isNull() const { return !proxy || !proxy->getTarget(); }
  T* get() const { return isNull() ? nullptr : toT(proxy->getTarget()); }
  operator T*() const { return get(); }
  // No test: callers check isNull first.
  T* operator->() const { return toT(proxy->getTarget()); }
  T& operator*() const { return *toT(proxy->getTarget()); }

 private:
  static T* toT(CObsPtrTarget* target) { return static_cast<T*>(target); }

  CSmartPtr<CObsPtrProxy> proxy;
};

}  // namespace Util

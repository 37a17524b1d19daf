#pragma once

#include "util/base/obs_ptr.h"

namespace Util {

// A handle's link to the state that keeps its value: an observer pointer (it reads null once the
// state is gone) that can also be moved. Every read of a chain, at("a").at("b"), builds a handle
// from the one before, which is then left holding nothing: the link passes on with no count
// taken and dropped on the way.
template <class T>
class CLuaStateLink {
 public:
  CLuaStateLink() = default;
  CLuaStateLink(const CLuaStateLink& other) : m_proxy(other.m_proxy) {
    if (m_proxy) m_proxy->addRef();
  }
  CLuaStateLink(CLuaStateLink&& other) noexcept : m_proxy(other.m_proxy) {
    other.m_proxy = nullptr;
  }
  ~CLuaStateLink() {
    if (m_proxy) m_proxy->release();
  }
  CLuaStateLink& operator=(const CLuaStateLink& other) {
    link(other.m_proxy);
    return *this;
  }
  CLuaStateLink& operator=(CLuaStateLink&& other) noexcept {
    if (this != &other) {
      CObsPtrProxy* const old = m_proxy;
      m_proxy = other.m_proxy;
      other.m_proxy = nullptr;
      if (old) old->release();
    }
    return *this;
  }
  CLuaStateLink& operator=(T* target) {
    link(target ? CObsPtrProxy::of(static_cast<CObsPtrTarget*>(target)) : nullptr);
    return *this;
  }

  bool isNull() const { return !m_proxy || !m_proxy->getTarget(); }
  T* get() const { return isNull() ? nullptr : static_cast<T*>(m_proxy->getTarget()); }
  // No test: callers check isNull first.
  T* operator->() const { return static_cast<T*>(m_proxy->getTarget()); }
  T& operator*() const { return *static_cast<T*>(m_proxy->getTarget()); }

 private:
  // The new count is taken before the old one goes, and the pointer stored before the release,
  // as the counted pointers do.
  void link(CObsPtrProxy* proxy) {
    if (proxy) proxy->addRef();
    CObsPtrProxy* const old = m_proxy;
    m_proxy = proxy;
    if (old) old->release();
  }

  CObsPtrProxy* m_proxy = nullptr;
};

}  // namespace Util

#pragma once
// The usual observer, for the tests of stream reads and for the stream fuzz target: a holder
// keeps a target and the watchers of that target, declared and stored in that order. Each
// watcher names the target through a link, registers itself with it when read, and
// unregisters in its destructor, so it must die before the target, as the holder's own
// destructor has it. A watcher that finds its target freed keeps the fault rather than
// touching it. Every class knows its live instances.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CObservedTarget;

class CObserverBase : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* FreedTarget = "a watcher met a freed target";
  static std::set<const CObserverBase*>& alive() {
    static std::set<const CObserverBase*> objects;
    return objects;
  }
  // What destructors found wrong, one line each.
  static std::vector<std::string>& faults() {
    static std::vector<std::string> found;
    return found;
  }
  CObserverBase() { alive().insert(this); }
  CObserverBase(const CObserverBase&) = delete;
  CObserverBase& operator=(const CObserverBase&) = delete;
  ~CObserverBase() override { alive().erase(this); }
};

class CObservedTarget : public CObserverBase {
 public:
  static constexpr const char* ClassName = "CObservedTarget";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override { stream.serial(value); }

  std::set<const CObserverBase*> watchers;
  uint32_t value = 0;
};

class CWatcher : public CObserverBase {
 public:
  static constexpr const char* ClassName = "CWatcher";
  ~CWatcher() override {
    if (!target) return;
    if (!alive().count(target))
      faults().push_back(FreedTarget);
    else
      target->watchers.erase(this);
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serialLinkPtr(target);
    if (stream.isReading() && target) target->watchers.insert(this);
    stream.serial(value);
  }

  CObservedTarget* target = nullptr;
  uint32_t value = 0;
};

class CObserverHolder : public CObserverBase {
 public:
  static constexpr const char* ClassName = "CObserverHolder";
  static void registerClasses() {
    Util::registerClass(ClassName, &Util::createInstanceOf<CObserverHolder>);
    Util::registerClass(CObservedTarget::ClassName, &Util::createInstanceOf<CObservedTarget>);
    Util::registerClass(CWatcher::ClassName, &Util::createInstanceOf<CWatcher>);
  }
  // A holder with a target and count watchers of it.
  static CObserverHolder* make(size_t count) {
    auto* holder = new CObserverHolder;
    holder->target = new CObservedTarget;
    for (size_t i = 0; i < count; ++i) {
      holder->watchers.emplace_back(new CWatcher);
      holder->watchers.back()->target = holder->target.get();
      holder->target->watchers.insert(holder->watchers.back().get());
    }
    return holder;
  }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serialPtr(target);
    stream.serialPtrVector(watchers);
    stream.serial(value);
  }

  Util::CSmartPtr<CObservedTarget> target;
  std::vector<Util::CSmartPtr<CWatcher>> watchers;
  uint32_t value = 0;
};

#pragma once
// A resource cache as users keep one, for the stream fuzz target: a resource read goes to its
// manager, and to the manager's cache once nobody uses it, until a lower budget trims it. A
// holder keeps a resource, a part and the next holder, and may link a resource; its record can
// say to trim the cache part way (a setter), to skip a part whose record fails (as loaders that
// skip a broken part do) or that its own data is wrong. So objects of a failed record stay in the
// cache and die later in the read, or between reads. Holders know their live instances.
#include <cstdint>
#include <set>
#include <string>

#include "util/base/class_registry.h"
#include "util/base/rsc.h"
#include "util/base/rsc_manager.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CCachedRsc : public Util::CRsc<std::string>, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CCachedRsc";
  static constexpr uint32_t Budget = 64;
  static Util::CRscManager<CCachedRsc>& manager() {
    static Util::CRscManager<CCachedRsc> resources;
    if (resources.getMemoryBudget() == 0) resources.setMemoryBudget(Budget);
    return resources;
  }
  // Frees every cached resource.
  static void trim() {
    manager().setMemoryBudget(0);
    manager().setMemoryBudget(Budget);
  }
  // Outlives the manager's cache, whose resources leave it as the program ends.
  static std::set<CCachedRsc*>& alive() {
    static auto* objects = new std::set<CCachedRsc*>;
    return *objects;
  }
  // A resource the manager keeps out (a second one of a key) that only links named is no one's.
  bool isOwnedByNothing() const { return getRefCount() == 0 && manager().find(key) != this; }

  CCachedRsc() { alive().insert(this); }
  ~CCachedRsc() override { alive().erase(this); }

  const std::string& getKey() const override { return key; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serial(key);
    // A second resource of a key stays out of the manager, as one a loader did not ask for.
    if (stream.isReading() && !manager().find(key)) manager().insert(this);
  }

  std::string key;
};

class CCacheHolder : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CCacheHolder";
  enum : uint8_t { SkipsFailedPart = 1, Trims = 2, Damaged = 4 };

  static std::set<CCacheHolder*>& alive() {
    static std::set<CCacheHolder*> objects;
    return objects;
  }
  static void registerClasses() {
    Util::registerClass(ClassName, &Util::createInstanceOf<CCacheHolder>);
    Util::registerClass(CCachedRsc::ClassName, &Util::createInstanceOf<CCachedRsc>);
  }
  // Lets go of what every live holder keeps, whatever cycles they form.
  static void unlinkAlive() {
    const std::vector<Util::CSmartPtr<CCacheHolder>> left(alive().begin(), alive().end());
    for (CCacheHolder* holder : left) {
      holder->part = holder->next = nullptr;
      holder->resource = nullptr;
    }
  }

  CCacheHolder() { alive().insert(this); }
  ~CCacheHolder() override { alive().erase(this); }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serial(flags);
    if (stream.isReading() && (flags & SkipsFailedPart)) {
      try {
        stream.serialPtr(part);
      } catch (const Util::EStreamFormatException&) {
        part = nullptr;
      }
    } else {
      stream.serialPtr(part);
    }
    if (stream.isReading() && (flags & Trims)) CCachedRsc::trim();
    stream.serialPtr(resource);
    stream.serialPtr(next);
    stream.serialLinkPtr(link);
    if (stream.isReading() && (flags & Damaged))
      throw Util::EStreamFormatException("a cache holder's data is wrong");
  }

  uint8_t flags = 0;
  Util::CSmartPtr<CCacheHolder> part, next;
  Util::CSmartPtr<CCachedRsc> resource;
  CCachedRsc* link = nullptr;
};

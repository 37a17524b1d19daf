#pragma once
// A group of children as scene graphs have them, for the tests of failed stream reads and for
// the stream fuzz target: the group holds its children through a pointer vector and a
// subgroup through a counted pointer; each child names its group through an owner pointer.
// A group's destructor tells each of its children that it is gone, walking the vector or a
// plain index of it, so it must find every child still alive. What it finds wrong instead (a
// null child, a freed one) is kept rather than touched. Both classes know their live
// instances.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CStreamGroup;

class CStreamChild : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamChild";
  static std::set<const CStreamChild*>& alive() {
    static std::set<const CStreamChild*> objects;
    return objects;
  }

  CStreamChild() { alive().insert(this); }
  ~CStreamChild() override { alive().erase(this); }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serialOwnerPtr(group);
    stream.serial(value);
  }

  CStreamGroup* group = nullptr;
  uint32_t value = 0;
};

class CStreamGroup : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamGroup";
  static std::set<const CStreamGroup*>& alive() {
    static std::set<const CStreamGroup*> objects;
    return objects;
  }
  static constexpr const char* NullChild = "a group met a null child";
  static constexpr const char* FreedChild = "a group met a freed child";
  // What destructors found wrong, one line each.
  static std::vector<std::string>& faults() {
    static std::vector<std::string> found;
    return found;
  }
  static void registerClasses() {
    Util::registerClass(ClassName, &Util::createInstanceOf<CStreamGroup>);
    Util::registerClass(CStreamChild::ClassName, &Util::createInstanceOf<CStreamChild>);
  }
  // Frees what is left, whatever cycles the subgroups form.
  static void unlinkAlive() {
    std::vector<Util::CSmartPtr<CStreamGroup>> left;
    for (const CStreamGroup* group : alive()) left.emplace_back(const_cast<CStreamGroup*>(group));
    for (CStreamGroup* group : left) group->subgroup = nullptr;
  }

  CStreamGroup() { alive().insert(this); }
  ~CStreamGroup() override {
    if (byIndex)
      for (CStreamChild* child : index) tellGone(child);
    else
      for (const Util::CSmartPtr<CStreamChild>& child : children) tellGone(child.get());
    alive().erase(this);
  }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serial(byIndex);
    stream.serialPtrVector(children);
    if (stream.isReading()) {
      index.clear();
      for (const Util::CSmartPtr<CStreamChild>& child : children) index.push_back(child.get());
    }
    stream.serialPtr(subgroup);
    stream.serial(value);
  }

  bool byIndex = false;  // the destructor walks the plain index instead of the vector
  std::vector<Util::CSmartPtr<CStreamChild>> children;
  std::vector<CStreamChild*> index;
  Util::CSmartPtr<CStreamGroup> subgroup;
  uint32_t value = 0;

 private:
  void tellGone(CStreamChild* child) {
    if (!child)
      faults().push_back(NullChild);
    else if (!CStreamChild::alive().count(child))
      faults().push_back(FreedChild);
    else if (child->group == this)
      child->group = nullptr;
  }
};

#pragma once
// Uncounted objects as users write them, for the stream fuzz target: tree nodes own their
// children through plain pointers and link their parent; a counted holder owns a tree, retires a
// node an older version kept (read with discardPtr) and links a node; a counted level holds its
// root node by value and enters it under an id. So a changed id may give a node a second owner,
// make it own itself or its owner, name an entered root through an owning pointer, or take a
// retired node over. Nodes know their live instances.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CStreamTreeNode : public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamTreeNode";
  static std::set<const CStreamTreeNode*>& alive() {
    static std::set<const CStreamTreeNode*> objects;
    return objects;
  }
  // Frees the nodes no live node owns: what a read left owned by nothing, once every holder of
  // a tree is gone.
  static void freeUnowned() {
    std::set<const CStreamTreeNode*> owned;
    for (const CStreamTreeNode* node : alive())
      owned.insert(node->children.begin(), node->children.end());
    std::vector<const CStreamTreeNode*> unowned;
    for (const CStreamTreeNode* node : alive())
      if (!owned.count(node) && !node->byValue) unowned.push_back(node);
    for (const CStreamTreeNode* node : unowned) delete node;
  }

  CStreamTreeNode() { alive().insert(this); }
  CStreamTreeNode(const CStreamTreeNode&) = delete;
  CStreamTreeNode& operator=(const CStreamTreeNode&) = delete;
  ~CStreamTreeNode() override {
    for (CStreamTreeNode* child : children) delete child;
    alive().erase(this);
  }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serialLinkPtr(parent);
    stream.serialPtrVector(children);
    stream.serial(value);
  }

  CStreamTreeNode* parent = nullptr;
  std::vector<CStreamTreeNode*> children;
  uint32_t value = 0;
  bool byValue = false;  // a member of its owner, not made by new
};

class CStreamTreeHolder : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamTreeHolder";
  static std::set<CStreamTreeHolder*>& alive() {
    static std::set<CStreamTreeHolder*> objects;
    return objects;
  }
  static void registerClasses();

  CStreamTreeHolder() { alive().insert(this); }
  ~CStreamTreeHolder() override {
    delete top;
    alive().erase(this);
  }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    if (version < 2) {
      CStreamTreeNode* retired = nullptr;
      if (stream.isReading())
        stream.discardPtr<CStreamTreeNode>();
      else
        stream.serialPtr(retired);
    }
    stream.serialPtr(top);
    stream.serialLinkPtr(link);
    stream.serialPtr(next);
  }

  CStreamTreeNode* top = nullptr;
  CStreamTreeNode* link = nullptr;
  Util::CSmartPtr<CStreamTreeHolder> next;
};

// Holds its root node by value and enters it under an id before reading it in place.
class CStreamLevel : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamLevel";
  static std::set<CStreamLevel*>& alive() {
    static std::set<CStreamLevel*> objects;
    return objects;
  }

  CStreamLevel() {
    alive().insert(this);
    root.byValue = true;
  }
  ~CStreamLevel() override { alive().erase(this); }

  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serialObjectId(&root);
    root.serial(stream);
    stream.serialPtr(holder);
  }

  CStreamTreeNode root;
  Util::CSmartPtr<CStreamTreeHolder> holder;
};

inline void CStreamTreeHolder::registerClasses() {
  Util::registerClass(ClassName, &Util::createInstanceOf<CStreamTreeHolder>);
  Util::registerClass(CStreamTreeNode::ClassName, &Util::createInstanceOf<CStreamTreeNode>);
  Util::registerClass(CStreamLevel::ClassName, &Util::createInstanceOf<CStreamLevel>);
}

#pragma once
// A scene as users write one, for the tests of stream reads and for the stream fuzz target: it
// keeps a registry of its nodes, declared first, and the nodes themselves in storage the stream
// cannot see: a map by name, a list, a member set from a local (each node keeps the one before
// it the same way), or a node list it owns through a plain pointer and deletes; a pair of scenes
// keeps one and reads the other into a local (a field a later version no longer keeps). Each
// node links its scene, registers itself when read and unregisters in its destructor, so it
// must die while the scene is alive, as the scene's own destructor has it; a scene refuses a
// node of another scene, which one of the two scenes would outlive. A node that finds its scene
// freed keeps the fault rather than touching it. Every class knows its live instances.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

class CStreamScene;
class CScenePair;

// Live instances of one class, by address: the mark is its class's first member, so that the
// object counts as alive until its last member is gone.
template <class T>
class CLiveMark {
 public:
  static std::set<const T*>& alive() {
    static std::set<const T*> objects;
    return objects;
  }
  explicit CLiveMark(const T* object) : owner(object) { alive().insert(owner); }
  CLiveMark(const CLiveMark&) = delete;
  CLiveMark& operator=(const CLiveMark&) = delete;
  ~CLiveMark() { alive().erase(owner); }

 private:
  const T* owner;
};

class CSceneNode : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CSceneNode";
  static constexpr const char* FreedScene = "a node met a freed scene";
  static std::set<const CSceneNode*>& alive() { return CLiveMark<CSceneNode>::alive(); }
  // What destructors found wrong, one line each.
  static std::vector<std::string>& faults() {
    static std::vector<std::string> found;
    return found;
  }

  ~CSceneNode() override;
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override;

  CLiveMark<CSceneNode> mark{this};
  CStreamScene* scene = nullptr;
  // Set from a local of the serial operation; never part of a cycle.
  Util::CSmartPtr<CSceneNode> before;
  uint32_t value = 0;
};

// Nodes in a vector, owned by a scene through a plain pointer.
class CSceneNodeList : public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CSceneNodeList";
  static std::set<const CSceneNodeList*>& alive() { return CLiveMark<CSceneNodeList>::alive(); }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override { stream.serialPtrVector(nodes); }

  CLiveMark<CSceneNodeList> mark{this};
  std::vector<Util::CSmartPtr<CSceneNode>> nodes;
};

class CStreamScene : public Util::CRefCounter, public Util::IStreamable {
 public:
  static constexpr const char* ClassName = "CStreamScene";
  enum EStorage : uint8_t { ByName, InList, FromLocal, InOwnedList, StorageCount };
  static std::set<const CStreamScene*>& alive() { return CLiveMark<CStreamScene>::alive(); }
  static void registerClasses();
  // Objects of these classes alive, all told.
  static size_t aliveCount();
  // A scene keeping count nodes, each linking it and, kept from a local, the one before.
  static CStreamScene* make(EStorage storage, uint32_t count) {
    auto* scene = new CStreamScene;
    scene->storage = storage;
    if (storage == InOwnedList) scene->owned = new CSceneNodeList;
    for (uint32_t i = 0; i < count; ++i) {
      Util::CSmartPtr<CSceneNode> node = new CSceneNode;
      node->scene = scene;
      node->value = i;
      scene->registry.insert(node.get());
      if (storage == FromLocal) {
        node->before = scene->last;
        scene->last = node;
      } else if (storage == ByName) {
        scene->byName["node" + std::to_string(i)] = node;
      } else if (storage == InList) {
        scene->nodes.push_back(node);
      } else {
        scene->owned->nodes.push_back(node);
      }
    }
    return scene;
  }

  ~CStreamScene() override { delete owned; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(Util::IMStream& stream) override {
    stream.serial(storage);
    serialNodes(stream);
    if (stream.isReading()) refuseNodesOfOtherScenes();
  }

  CLiveMark<CStreamScene> mark{this};
  std::set<const CSceneNode*> registry;
  uint8_t storage = ByName;
  std::map<std::string, Util::CSmartPtr<CSceneNode>> byName;
  std::list<Util::CSmartPtr<CSceneNode>> nodes;
  Util::CSmartPtr<CSceneNode> last;
  CSceneNodeList* owned = nullptr;

 private:
  void serialNodes(Util::IMStream& stream) {
    switch (storage % StorageCount) {
      case ByName:
        return serialByName(stream);
      case InList:
        return serialList(stream);
      case FromLocal: {
        Util::CSmartPtr<CSceneNode> read = last;
        stream.serialPtr(read);
        last = read;
        return;
      }
      default:
        return stream.serialPtr(owned);
    }
  }
  // A node this scene keeps that links another scene would meet that scene freed, whichever of
  // the two dies first, when a node the other keeps links this one. A node whose record is still
  // being read links no scene yet.
  void refuseNodesOfOtherScenes() const;
  void serialByName(Util::IMStream& stream) {
    uint32_t stored = uint32_t(byName.size());
    stream.serial(stored);
    if (!stream.isReading()) {
      for (auto& [name, node] : byName) {
        std::string key = name;
        stream.serial(key);
        stream.serialPtr(node);
      }
      return;
    }
    stream.checkCount(stored, 4 + stream.getSmallestPointerSize());
    for (uint32_t i = 0; i < stored; ++i) {
      std::string name;
      stream.serial(name);
      stream.serialPtr(byName[name]);
    }
  }
  void serialList(Util::IMStream& stream) {
    uint32_t stored = uint32_t(nodes.size());
    stream.serial(stored);
    if (!stream.isReading()) {
      for (Util::CSmartPtr<CSceneNode>& node : nodes) stream.serialPtr(node);
      return;
    }
    stream.checkCount(stored, stream.getSmallestPointerSize());
    for (uint32_t i = 0; i < stored; ++i) {
      nodes.emplace_back();
      stream.serialPtr(nodes.back());
    }
  }
};

class CScenePair : public Util::CRefCounter, public Util::IStreamable {
 public:
  static std::set<const CScenePair*>& alive() { return CLiveMark<CScenePair>::alive(); }
  void getClassName(std::string& name) const override { name = "CScenePair"; }
  void serial(Util::IMStream& stream) override {
    stream.serialPtr(kept);
    Util::CSmartPtr<CStreamScene> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
  }

  CLiveMark<CScenePair> mark{this};
  Util::CSmartPtr<CStreamScene> kept;
  // Written in the place of the scene the pair no longer keeps; reading leaves it null.
  Util::CSmartPtr<CStreamScene> retired;
};

inline void CStreamScene::registerClasses() {
  Util::registerClass(ClassName, &Util::createInstanceOf<CStreamScene>);
  Util::registerClass(CSceneNode::ClassName, &Util::createInstanceOf<CSceneNode>);
  Util::registerClass(CSceneNodeList::ClassName, &Util::createInstanceOf<CSceneNodeList>);
  Util::registerClass("CScenePair", &Util::createInstanceOf<CScenePair>);
}

inline size_t CStreamScene::aliveCount() {
  return alive().size() + CSceneNode::alive().size() + CSceneNodeList::alive().size() +
         CScenePair::alive().size();
}

inline void CStreamScene::refuseNodesOfOtherScenes() const {
  const auto refuseChain = [this](const CSceneNode* node) {
    for (; node; node = node->before.get())
      if (node->scene && node->scene != this)
        throw Util::EStreamFormatException("a scene keeps a node of another scene");
  };
  for (const auto& named : byName) refuseChain(named.second.get());
  for (const Util::CSmartPtr<CSceneNode>& node : nodes) refuseChain(node.get());
  refuseChain(last.get());
  if (owned)
    for (const Util::CSmartPtr<CSceneNode>& node : owned->nodes) refuseChain(node.get());
}

inline CSceneNode::~CSceneNode() {
  // A long chain lets go of the nodes behind it one at a time, not by recursion.
  Util::CSmartPtr<CSceneNode> behind = before;
  before = nullptr;
  while (behind && behind->getRefCount() == 1) {
    const Util::CSmartPtr<CSceneNode> next = behind->before;
    behind->before = nullptr;
    behind = next;
  }
  if (!scene) return;
  if (!CStreamScene::alive().count(scene))
    faults().push_back(FreedScene);
  else
    scene->registry.erase(this);
}

inline void CSceneNode::serial(Util::IMStream& stream) {
  stream.serialLinkPtr(scene);
  if (stream.isReading() && scene) scene->registry.insert(this);
  Util::CSmartPtr<CSceneNode> read = before;
  stream.serialAcyclicPtr(read);
  before = read;
  stream.serial(value);
}

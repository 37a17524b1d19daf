// Streams of classes as their users write them, cut at every byte and read: a failed read must
// free what it made the way releases would (holders before what they hold, and every object
// once), leave what was there before it, and leave no id naming a freed object for a later
// read. The sanitized build runs the same cases and sees any use after free.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/fuzz/util/stream/group.h"
#include "tests/fuzz/util/stream/observer.h"
#include "util/base/rsc.h"
#include "util/base/rsc_manager.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

// Live objects of this file's classes, with their counts.
class CTracked {
 public:
  static std::set<const CTracked*>& alive() {
    static std::set<const CTracked*> objects;
    return objects;
  }
  CTracked() { alive().insert(this); }
  CTracked(const CTracked&) = delete;
  CTracked& operator=(const CTracked&) = delete;
  virtual ~CTracked() { alive().erase(this); }
  virtual int32_t count() const = 0;
};

class CCounted : public CRefCounter, public IStreamable, public CTracked {
 public:
  int32_t count() const override { return getRefCount(); }
  // Lets go of the counted pointers it holds, so that cycles a read made can be freed.
  virtual void unlink() {}
};

template <class T>
void registerNamed() {
  registerClass(T::ClassName, &createInstanceOf<T>);
}

class CLeaf : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLeaf";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

// The record names an object through a link first, then holds it.
class CLinkHolder : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLinkHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(link);
    stream.serialPtr(held);
    stream.serial(value);
  }
  void unlink() override { held = nullptr; }
  CCounted* link = nullptr;
  CSmartPtr<CCounted> held;
  uint32_t value = 0;
};

// Makes a part of its own and enters it under the id its record carries, either as an
// existing object or by the id itself.
template <bool byAddShared>
class CEnterer : public CCounted {
 public:
  static constexpr const char* ClassName = byAddShared ? "CCutAdder" : "CCutEnterer";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    if (stream.isReading()) own = new CLeaf;
    if (!byAddShared || !stream.isReading()) {
      stream.serialObjectId(own.get());
    } else {
      uint64_t id = 0;
      stream.serialId(id);
      stream.addSharedObject(id, own.get());
    }
    stream.serial(own->value);
  }
  void unlink() override { own = nullptr; }
  CSmartPtr<CLeaf> own;
};

// A resource its manager frees as soon as nobody uses it. Reading one puts it in the manager.
class CResource : public CRsc<std::string>, public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutResource";
  static CRscManager<CResource>& manager() {
    static CRscManager<CResource> resources;
    return resources;
  }
  int32_t count() const override { return getRefCount(); }
  const std::string& getKey() const override { return key; }
  bool isCacheable() const override { return false; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serial(key);
    if (stream.isReading()) manager().insert(this);
  }
  std::string key;
};

class CResourceHolder : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutResourceHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialPtr(resource);
    stream.serial(value);
  }
  void unlink() override { resource = nullptr; }
  CSmartPtr<CResource> resource;
  uint32_t value = 0;
};

// A resource its manager keeps in a cache once nobody uses it, until a lower budget trims the
// cache. Reading one puts it in the manager.
class CCachedResource : public CRsc<std::string>, public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutCachedResource";
  static constexpr uint32_t Budget = 1u << 20;
  static CRscManager<CCachedResource>& manager() {
    static CRscManager<CCachedResource> resources;
    if (resources.getMemoryBudget() == 0) resources.setMemoryBudget(Budget);
    return resources;
  }
  // Frees every cached resource, as a lower budget set by a user would.
  static void trim() {
    manager().setMemoryBudget(0);
    manager().setMemoryBudget(Budget);
  }
  int32_t count() const override { return getRefCount(); }
  const std::string& getKey() const override { return key; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serial(key);
    if (stream.isReading()) manager().insert(this);
  }
  std::string key = "cached.tga";
};

class CCachedHolder : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutCachedHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(resource); }
  void unlink() override { resource = nullptr; }
  CSmartPtr<CCachedResource> resource;
};

// A setter of the record that trims the cache of resources.
class CTrimmer : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutTrimmer";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serial(value);
    if (stream.isReading()) CCachedResource::trim();
  }
  uint32_t value = 0;
};

// Holds the items that register with it, where the stream cannot see them.
class CRegistry : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutRegistry";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  void unlink() override { items.clear(); }
  std::vector<CSmartPtr<CCounted>> items;
  uint32_t value = 0;
};

// A part whose record its reader finds wrong after reading it: a resource, and its registry,
// with which it registers first.
class CDamagedPart : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutDamagedPart";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(registry);
    if (stream.isReading() && registry) registry->items.emplace_back(this);
    stream.serialPtr(resource);
    stream.serial(damaged);
    if (stream.isReading() && damaged) throw EStreamFormatException("a damaged part");
  }
  void unlink() override { resource = nullptr; }
  CRegistry* registry = nullptr;
  CSmartPtr<CCachedResource> resource;
  bool damaged = true;
};

// Skips a part it cannot read and goes on, as a reader of sections does.
class CSkipper : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutSkipper";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    try {
      stream.serialPtr(part);
    } catch (const EStreamFormatException& e) {
      if (std::string(e.what()).find("a damaged part") == std::string::npos) throw;
    }
  }
  void unlink() override { part = nullptr; }
  CSmartPtr<CCounted> part;
};

// Reads a field an older version kept into a local and lets it go.
class CDropper : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutDropper";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    CSmartPtr<CCounted> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
  }
  void unlink() override { retired = nullptr; }
  CSmartPtr<CCounted> retired;  // written only
};

// Records read one after the other.
class CSequence : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutSequence";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtrVector(steps); }
  void unlink() override { steps.clear(); }
  std::vector<CSmartPtr<CCounted>> steps;
};

// Blocks of one size handed out from storage that is no allocation of its own: a pool carved
// from one heap block, or a static arena.
class CBlockPool {
 public:
  static constexpr size_t BlockSize = 256;
  CBlockPool(unsigned char* storage, size_t count) {
    for (size_t i = count; i-- > 0;) freeBlocks.push_back(storage + i * BlockSize);
  }
  void* take(size_t size) {
    if (size > BlockSize || freeBlocks.empty()) throw std::bad_alloc();
    void* block = freeBlocks.back();
    freeBlocks.pop_back();
    return block;
  }
  void give(void* block) { freeBlocks.push_back(static_cast<unsigned char*>(block)); }

 private:
  std::vector<unsigned char*> freeBlocks;
};

CBlockPool& heapPool() {
  static unsigned char* const block =
      static_cast<unsigned char*>(std::malloc(64 * CBlockPool::BlockSize));
  static CBlockPool pool(block, 64);
  return pool;
}

CBlockPool& arenaPool() {
  alignas(std::max_align_t) static unsigned char arena[64 * CBlockPool::BlockSize];
  static CBlockPool pool(arena, 64);
  return pool;
}

template <CBlockPool& (*pool)(), const char* const* className>
class CPooledNode : public CCounted {
 public:
  static constexpr const char* ClassName = *className;
  static void* operator new(size_t size) { return pool().take(size); }
  static void operator delete(void* block) { pool().give(block); }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialPtr(next);
    stream.serialLinkPtr(back);
    stream.serial(value);
  }
  void unlink() override { next = nullptr; }
  CSmartPtr<CCounted> next;
  CCounted* back = nullptr;  // the one whose next this is
  uint32_t value = 0;
};
// Objects from a pool of their own that hands the last block freed out first: a new one takes
// the address of the one freed before it.
CBlockPool& leafPool() {
  alignas(std::max_align_t) static unsigned char arena[8 * CBlockPool::BlockSize];
  static CBlockPool pool(arena, 8);
  return pool;
}

class CPoolLeaf : public CRefCounter, public IStreamable {
 public:
  static void* operator new(size_t size) { return leafPool().take(size); }
  static void operator delete(void* block) { leafPool().give(block); }
  void serial(IMStream&) override {}
};

class CPoolLeafLink : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutPoolLeafLink";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialLinkPtr(link); }
  CPoolLeaf* link = nullptr;
};

// Enters an object its registry owns (uncounted) under an id, frees it and enters a new one,
// which takes its address, under another id.
class CSwapper : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutSwapper";
  ~CSwapper() override {
    delete old;
    delete slot;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    if (stream.isReading()) {
      slot = new CPoolLeaf;
      stream.serialObjectId(slot);
      delete slot;
      slot = new CPoolLeaf;
      stream.serialObjectId(slot);
    } else {
      stream.serialObjectId(old);
      stream.serialObjectId(slot);
    }
    stream.serial(value);
  }
  CPoolLeaf* old = nullptr;  // written only
  CPoolLeaf* slot = nullptr;
  uint32_t value = 0;
};

// ---- shapes where kinds of holders once mixed ----

// A material: counted, so counted pointers hold it (a plain pointer that would own it does not
// compile).
class CMat : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutMat";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

// Owns its own material and shares another; version 1 kept a third, which version 2 retires.
class CMesh : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutMesh";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    stream.serialPtr(own);
    stream.serialPtr(shared);
    if (version < 2) {
      if (stream.isReading())
        stream.discardPtr<CMat>();
      else
        stream.serialPtr(retired);
    }
    stream.serial(value);
  }
  void unlink() override { own = shared = retired = nullptr; }
  CSmartPtr<CMat> own, shared;
  CSmartPtr<CMat> retired;  // written by version 1 only
  uint32_t value = 0;
};

CMat* material(uint32_t value) {
  auto* made = new CMat;
  made->value = value;
  return made;
}

CMesh* mesh(CMat* own, CMat* shared, CMat* retired) {
  auto* made = new CMesh;
  made->own = own;
  made->shared = shared;
  made->retired = retired;
  return made;
}

// An uncounted node that owns its children through plain pointers and links its parent.
class CTreeNode : public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutTreeNode";
  CTreeNode() = default;
  ~CTreeNode() override {
    for (CTreeNode* child : children) delete child;
  }
  int32_t count() const override { return 0; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(parent);
    stream.serialPtrVector(children);
    stream.serial(value);
  }
  CTreeNode* parent = nullptr;
  std::vector<CTreeNode*> children;
  uint32_t value = 0;
};

void growTree(CTreeNode& node, int depth) {
  for (int i = 0; depth > 0 && i < 2; ++i) {
    node.children.push_back(new CTreeNode);
    node.children.back()->parent = &node;
    node.children.back()->value = node.value * 2 + uint32_t(i);
    growTree(*node.children.back(), depth - 1);
  }
}

// Holds its root node by value and enters it under an id.
class CLevel : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLevel";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialObjectId(&root);
    root.serial(stream);
  }
  CTreeNode root;
};

// Makes its nodes itself, reads each in place and enters it, as scene files enter instances
// made from a model.
class CNodeScene : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutNodeScene";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = uint32_t(nodes.size());
    stream.serial(count);
    stream.checkCount(count, stream.getSmallestPointerSize());
    if (stream.isReading()) nodes.clear();
    for (uint32_t i = 0; i < count; ++i) {
      if (stream.isReading()) nodes.emplace_back(new CTreeNode);
      stream.serialObjectId(nodes[i].get());
      nodes[i]->serial(stream);
    }
  }
  std::vector<std::unique_ptr<CTreeNode>> nodes;
};

// Owns a tree of nodes through a plain pointer.
class CTreeHolder : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutTreeHolder";
  ~CTreeHolder() override { delete top; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(top); }
  CTreeNode* top = nullptr;
};

// A joint tells no death: neither counted nor streamable.
struct CJoint : CTracked {
  int32_t count() const override { return 0; }
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

// Owns its joints through plain pointers.
template <typename TJoint, const char* Name>
class CSkeletonOf : public CCounted {
 public:
  static constexpr const char* ClassName = Name;
  ~CSkeletonOf() override {
    for (TJoint* joint : joints) delete joint;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = uint32_t(joints.size());
    stream.serial(count);
    stream.checkCount(count, stream.getSmallestPointerSize());
    if (stream.isReading()) joints.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (stream.isReading()) joints.push_back(nullptr);
      stream.serialFixedPtr(joints[i]);
    }
  }
  std::vector<TJoint*> joints;
};

constexpr char SkeletonName[] = "CCutSkeleton";
using CSkeleton = CSkeletonOf<CJoint, SkeletonName>;

// Names a joint of a skeleton, which owns it.
class CPose : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutPose";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialOwnerPtr(joint); }
  CJoint* joint = nullptr;
};

// The bytes of a skeleton and of a pose naming one of its joints from a later section, which
// the writer refuses to write from the classes themselves: a reader knows a joint only inside
// the outermost record that made it. The joints' images tell their death, so they may be named
// again.
struct CJointImage : IStreamable {
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CSkeletonImage : public CCounted {
 public:
  ~CSkeletonImage() override {
    for (CJointImage* joint : joints) delete joint;
  }
  void getClassName(std::string& name) const override { name = CSkeleton::ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = uint32_t(joints.size());
    stream.serial(count);
    for (CJointImage*& joint : joints) stream.serialFixedLinkPtr(joint);
  }
  std::vector<CJointImage*> joints;
};

class CPoseImage : public CCounted {
 public:
  void getClassName(std::string& name) const override { name = CPose::ClassName; }
  void serial(IMStream& stream) override { stream.serialOwnerPtr(joint); }
  CJointImage* joint = nullptr;
};

// Level-of-detail parts made on the fly for the write, each freed once written: from a pool that
// hands the block freed last out first, so the next part takes the address of the one before.
CBlockPool& partPool() {
  alignas(std::max_align_t) static unsigned char arena[8 * CBlockPool::BlockSize];
  static CBlockPool pool(arena, 8);
  return pool;
}

class CLodPart : public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutLodPart";
  static void* operator new(size_t size) { return partPool().take(size); }
  static void operator delete(void* block) { partPool().give(block); }
  int32_t count() const override { return 0; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CLodMesh : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLodMesh";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = uint32_t(levels.size());
    stream.serial(count);
    stream.checkCount(count, stream.getSmallestPointerSize());
    if (stream.isReading()) levels.assign(count, 0);
    for (uint32_t& level : levels) {
      std::unique_ptr<CLodPart> part(stream.isReading() ? nullptr : new CLodPart);
      if (part) part->value = level;
      CLodPart* transferred = part.get();
      stream.serialPtr(transferred);
      if (stream.isReading()) part.reset(transferred);
      level = part ? part->value : 0;
    }
  }
  std::vector<uint32_t> levels;
};

// A counted material from a pool that hands the block freed last out first.
CBlockPool& materialPool() {
  alignas(std::max_align_t) static unsigned char arena[8 * CBlockPool::BlockSize];
  static CBlockPool pool(arena, 8);
  return pool;
}

class CPoolMat : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutPoolMat";
  static void* operator new(size_t size) { return materialPool().take(size); }
  static void operator delete(void* block) { materialPool().give(block); }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CMatHolder : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutMatHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(mat); }
  void unlink() override { mat = nullptr; }
  CSmartPtr<CPoolMat> mat;
};

CMatHolder* holderOf(uint32_t value) {
  auto* holder = new CMatHolder;
  holder->mat = new CPoolMat;
  holder->mat->value = value;
  return holder;
}

// An uncounted thing, named by links and owned by one plain pointer.
class CThing : public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutThing";
  int32_t count() const override { return 0; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CThingLinker : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutThingLinker";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialLinkPtr(link); }
  CThing* link = nullptr;
};

// Owns its thing, and finds its data wrong at its end when it was written damaged.
class CThingOwner : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutThingOwner";
  ~CThingOwner() override { delete thing; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialPtr(thing);
    stream.serial(damaged);
    if (stream.isReading() && damaged) throw EStreamFormatException("a damaged part");
  }
  CThing* thing = nullptr;
  bool damaged = false;
};

// Version 1 owned a thing it no longer keeps: version 2 discards it. It links the thing it keeps.
class CRetiring : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutRetiring";
  ~CRetiring() override {
    delete retired;
    delete kept;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    if (version < 2) {
      if (stream.isReading())
        stream.discardPtr<CThing>();
      else
        stream.serialPtr(retired);
    }
    stream.serialPtr(kept);
    stream.serialLinkPtr(link);
  }
  CThing* retired = nullptr;  // written by version 1 only
  CThing* kept = nullptr;
  CThing* link = nullptr;
};

// Objects loaded once and shared: counted, kept in a table by counted pointers.
class CLoaded : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLoaded";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CLoader : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutLoader";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = uint32_t(table.size());
    stream.serial(count);
    stream.checkCount(count, 4 + stream.getSmallestPointerSize());
    if (!stream.isReading()) {
      for (auto& [key, loaded] : table) {
        uint32_t stored = key;
        stream.serial(stored);
        stream.serialPtr(loaded);
      }
      return;
    }
    table.clear();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t key = 0;
      stream.serial(key);
      stream.serialPtr(table[key]);
    }
  }
  void unlink() override { table.clear(); }
  std::map<uint32_t, CSmartPtr<CLoaded>> table;
};

// ---- graphs whose links come before the counted pointers that hold what they name ----

// The counted and streamable bases as virtual bases.
class CVirtualCounted : public virtual CCounted {};

// A node of a scene graph: it holds its children, links its parent and a node it looks at.
template <class TBase>
class CGraphNodeOf : public TBase {
 public:
  static constexpr const char* ClassName =
      std::is_same_v<TBase, CCounted> ? "CCutGraphNode" : "CCutVirtualGraphNode";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialOwnerPtr(parent);
    stream.serialLinkPtr(lookAt);
    stream.serialPtrVector(children);
    stream.serial(value);
  }
  void unlink() override { children.clear(); }
  CGraphNodeOf* parent = nullptr;
  CGraphNodeOf* lookAt = nullptr;
  std::vector<CSmartPtr<CGraphNodeOf>> children;
  uint32_t value = 0;
};
using CGraphNode = CGraphNodeOf<CCounted>;
using CVirtualGraphNode = CGraphNodeOf<CVirtualCounted>;

template <class TNode>
TNode* graphNode(TNode* parent, uint32_t value) {
  auto* node = new TNode;
  node->value = value;
  node->parent = parent;
  if (parent) parent->children.emplace_back(node);
  return node;
}

// The root holds two branches; a camera in the first looks at a node of the second.
template <class TNode = CGraphNode>
TNode* graphWithACamera() {
  TNode* root = graphNode<TNode>(nullptr, 1);
  TNode* camera = graphNode(graphNode(root, 2), 4);
  camera->lookAt = graphNode(graphNode(root, 3), 5);
  return root;
}

template <class TNode = CGraphNode>
void expectGraphWithACamera(const CCounted* read) {
  const auto* root = dynamic_cast<const TNode*>(read);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->children.size(), 2u);
  const TNode *first = root->children[0].get(), *second = root->children[1].get();
  ASSERT_EQ(first->children.size(), 1u);
  ASSERT_EQ(second->children.size(), 1u);
  const TNode *camera = first->children[0].get(), *target = second->children[0].get();
  EXPECT_EQ(camera->lookAt, target);
  EXPECT_EQ(target->parent, second);
  EXPECT_EQ(second->parent, root);
  EXPECT_EQ(camera->parent, first);
  EXPECT_EQ(target->value, 5u);
  EXPECT_EQ(target->getRefCount(), 1);
}

// Names the selected node before the tree that holds it.
class CEditor : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutEditor";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(selected);
    stream.serialPtr(tree);
  }
  void unlink() override { tree = nullptr; }
  CGraphNode* selected = nullptr;
  CSmartPtr<CGraphNode> tree;
};

class CBag;

// An item links the bag that holds it.
class CItem : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutItem";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialOwnerPtr(bag);
    stream.serial(value);
  }
  CBag* bag = nullptr;
  uint32_t value = 0;
};

class CBag : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutBag";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtrVector(items); }
  void unlink() override { items.clear(); }
  std::vector<CSmartPtr<CItem>> items;
};

// Names the item it has equipped before the bag that holds it.
class CCharacter : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutCharacter";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(equipped);
    stream.serialPtr(bag);
  }
  void unlink() override { bag = nullptr; }
  CItem* equipped = nullptr;
  CSmartPtr<CBag> bag;
};

// Joints that tell no death, from a pool that hands the block freed last out first: the joints
// of a skeleton made after another was freed take its joints' addresses.
CBlockPool& jointPool() {
  alignas(std::max_align_t) static unsigned char arena[8 * CBlockPool::BlockSize];
  static CBlockPool pool(arena, 8);
  return pool;
}

struct CPoolJoint : CTracked {
  static void* operator new(size_t size) { return jointPool().take(size); }
  static void operator delete(void* block) { jointPool().give(block); }
  int32_t count() const override { return 0; }
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

constexpr char PoolSkeletonName[] = "CCutPoolSkeleton";
using CPoolSkeleton = CSkeletonOf<CPoolJoint, PoolSkeletonName>;

CPoolSkeleton* poolSkeleton(std::vector<uint32_t> values) {
  auto* skeleton = new CPoolSkeleton;
  for (uint32_t value : values) {
    skeleton->joints.push_back(new CPoolJoint);
    skeleton->joints.back()->value = value;
  }
  return skeleton;
}

std::vector<uint32_t> jointValues(const CCounted* read) {
  std::vector<uint32_t> values;
  if (const auto* skeleton = dynamic_cast<const CPoolSkeleton*>(read))
    for (const CPoolJoint* joint : skeleton->joints) values.push_back(joint ? joint->value : 0);
  return values;
}

// A sky of the world's, which tells no death: the caller enters it under an id, and boxes name it.
struct CSky {
  // Skies alive; a damaged id may make one for a box's link, which nothing owns.
  static std::set<const CSky*>& alive() {
    static std::set<const CSky*> skies;
    return skies;
  }
  explicit CSky(uint32_t initial = 0) : value(initial) { alive().insert(this); }
  CSky(const CSky&) = delete;
  CSky& operator=(const CSky&) = delete;
  ~CSky() { alive().erase(this); }
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

CSky& writtenSky() {
  static CSky sky(8);
  return sky;
}

CSky& readSky() {
  static CSky sky;
  return sky;
}

class CSkyBox : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutSkyBox";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialFixedLinkPtr(sky);
    stream.serial(value);
  }
  CSky* sky = nullptr;
  uint32_t value = 0;
};

CSkyBox* skyBox(uint32_t value) {
  auto* box = new CSkyBox;
  box->sky = &writtenSky();
  box->value = value;
  return box;
}

// Components of an entity, owned through plain pointers to their uncounted base: a counted one
// among them is one no reader takes.
class CComponent : public IStreamable, public CTracked {
 public:
  static constexpr const char* ClassName = "CCutComponent";
  int32_t count() const override { return 0; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CScriptComp : public CComponent, public CRefCounter {
 public:
  static constexpr const char* ClassName = "CCutScriptComp";
  int32_t count() const override { return getRefCount(); }
  void getClassName(std::string& name) const override { name = ClassName; }
};

class CEntity : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutEntity";
  ~CEntity() override {
    for (CComponent* component : components) delete component;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtrVector(components); }
  std::vector<CComponent*> components;
};

constexpr const char* HeapPoolName = "CCutHeapPoolNode";
constexpr const char* ArenaName = "CCutArenaNode";
using CHeapPoolNode = CPooledNode<heapPool, &HeapPoolName>;
using CArenaNode = CPooledNode<arenaPool, &ArenaName>;

// The root of every stream: an object, a group, a record it no longer keeps (read into a local
// and let go, as a later version of a class reads a field an older one wrote) and a field.
class CRoot : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutRoot";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialPtr(first);
    stream.serialPtr(group);
    CSmartPtr<CCounted> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
    CSmartPtr<CStreamGroup> droppedGroup = stream.isReading() ? nullptr : retiredGroup;
    stream.serialPtr(droppedGroup);
    stream.serialPtr(watched);
    CSmartPtr<CObserverHolder> droppedWatched = stream.isReading() ? nullptr : retiredWatched;
    stream.serialPtr(droppedWatched);
    stream.serial(value);
  }
  void unlink() override { first = retired = nullptr; }
  CSmartPtr<CCounted> first;
  CSmartPtr<CStreamGroup> group;
  CSmartPtr<CCounted> retired;
  CSmartPtr<CStreamGroup> retiredGroup;
  CSmartPtr<CObserverHolder> watched;
  CSmartPtr<CObserverHolder> retiredWatched;
  uint32_t value = 0;
};

CStreamGroup* makeGroup(bool byIndex, size_t children) {
  auto* group = new CStreamGroup;
  group->byIndex = byIndex;
  for (size_t i = 0; i < children; ++i) {
    group->children.emplace_back(new CStreamChild);
    group->children.back()->group = group;
  }
  return group;
}

// Two objects, the first holding the second, which links back: one named by each root.
template <class TNode>
void pooledPair(CRoot& first, CRoot& second) {
  auto* a = new TNode;
  auto* b = new TNode;
  a->next = b;
  b->back = a;
  first.first = a;
  second.first = b;
}

// Two roots: the second is read after the first, from the same stream, and names something the
// first one's record read.
struct CCutCase {
  std::string shape;
  std::function<void(CRoot& first, CRoot& second)> build;
  bool secondNamesFreed = false;  // a later pointer names what went before it: the read is refused
  bool refusedWhole = false;      // the first root is refused whole
  bool dropFirst = false;         // the reader lets go of the first root before the second
  // Run between the writes of the two roots.
  std::function<void(CRoot& first, CRoot& second)> betweenWrites = nullptr;
  // What a whole read must give.
  std::function<void(const CRoot& first, const CRoot& second)> checkRead = nullptr;
  // Run on the stream before the first root, writing and reading: what the caller enters.
  std::function<void(IMStream& stream)> enterByCaller = nullptr;
  // The writer refuses the graph, naming this class: no reader would take it.
  std::string writerRefuses = {};
};

CCachedResource* cachedResource() { return new CCachedResource; }

CSequence* sequence(std::vector<CSmartPtr<CCounted>> steps) {
  auto* made = new CSequence;
  made->steps = std::move(steps);
  return made;
}

void PrintTo(const CCutCase& cutCase, std::ostream* out) { *out << cutCase.shape; }

std::vector<CCutCase> cutCases() {
  return {
      {"a group whose destructor walks its children",
       [](CRoot& first, CRoot& second) { first.group = second.group = makeGroup(false, 3); }},
      {"a group whose destructor walks a plain index of them",
       [](CRoot& first, CRoot& second) { first.group = second.group = makeGroup(true, 3); }},
      {"a group inside a group",
       [](CRoot& first, CRoot& second) {
         first.group = makeGroup(true, 2);
         first.group->subgroup = second.group = makeGroup(false, 2);
       }},
      {"a group a record let go",
       [](CRoot& first, CRoot& second) { first.retiredGroup = second.group = makeGroup(true, 3); },
       true},
      {"a dropped object that holds what it first linked",
       [](CRoot& first, CRoot& second) {
         auto* holder = new CLinkHolder;
         holder->link = holder->held = new CLeaf;
         first.retired = holder;
         second.first = holder->held;
       },
       true},
      {"a dropped object that holds what it entered as an existing object",
       [](CRoot& first, CRoot& second) {
         auto* enterer = new CEnterer<false>;
         enterer->own = new CLeaf;
         first.retired = enterer;
         second.first = enterer->own.get();
       },
       true},
      {"a dropped object that holds what it entered by id",
       [](CRoot& first, CRoot& second) {
         auto* adder = new CEnterer<true>;
         adder->own = new CLeaf;
         first.retired = adder;
         second.first = adder->own.get();
       },
       true},
      {"a dropped object that holds a manager's uncacheable resource",
       [](CRoot& first, CRoot& second) {
         auto* resource = new CResource;
         resource->key = "wall.tga";
         auto* holder = new CResourceHolder;
         holder->resource = resource;
         first.retired = holder;
         auto* later = new CResourceHolder;
         later->resource = resource;
         second.first = later;
       },
       true},
      {"an object first seen through a link",
       [](CRoot& first, CRoot& second) {
         auto* holder = new CLinkHolder;
         holder->link = holder->held = new CLeaf;
         first.first = holder;
         second.first = holder->held;
       }},
      {"an observer holder",
       [](CRoot& first, CRoot& second) {
         first.watched = second.watched = CObserverHolder::make(3);
       }},
      {"an observer holder a record let go",
       [](CRoot& first, CRoot&) { first.retiredWatched = CObserverHolder::make(3); }},
      {"a cached resource of a skipped part that a later setter trims",
       [](CRoot& first, CRoot&) {
         CSmartPtr<CCachedResource> resource = cachedResource();
         auto* part = new CDamagedPart;
         part->resource = resource;
         auto* skipper = new CSkipper;
         skipper->part = part;
         auto* later = new CCachedHolder;
         later->resource = resource;
         first.first = sequence({skipper, new CTrimmer, later});
       },
       true},
      {"a skipped part its retired registry holds, named by a link",
       [](CRoot& first, CRoot&) {
         auto* registry = new CRegistry;
         auto* dropper = new CDropper;
         dropper->retired = registry;
         auto* part = new CDamagedPart;
         part->registry = registry;
         auto* skipper = new CSkipper;
         skipper->part = part;
         auto* linker = new CLinkHolder;
         linker->link = part;
         first.first = sequence({dropper, skipper, linker});
       }},
      {"a cached resource of a retired holder, trimmed by the next section",
       [](CRoot& first, CRoot& second) {
         CSmartPtr<CCachedResource> resource = cachedResource();
         auto* holder = new CCachedHolder;
         holder->resource = resource;
         first.retired = holder;
         auto* later = new CCachedHolder;
         later->resource = resource;
         second.first = sequence({new CTrimmer, later});
       },
       true},
      {"an entered object freed and its address entered again under another id",
       [](CRoot& first, CRoot& second) {
         auto* swapper = new CSwapper;
         swapper->old = new CPoolLeaf;
         swapper->slot = new CPoolLeaf;
         first.first = swapper;
         auto* linker = new CPoolLeafLink;
         linker->link = swapper->slot;
         second.first = linker;
       }},
      {"objects from a pool carved from one block", &pooledPair<CHeapPoolNode>},
      {"objects from a static arena", &pooledPair<CArenaNode>},
      {"a mesh owning its material, sharing another and retiring a third",
       [](CRoot& first, CRoot& second) {
         CMat* shared = material(2);
         first.first = mesh(material(1), shared, material(3));
         second.first = mesh(material(4), shared, material(5));
       }},
      {"a level holding its root node by value, entered under an id",
       [](CRoot& first, CRoot&) {
         auto* level = new CLevel;
         growTree(level->root, 2);
         first.first = level;
       }},
      {"a scene making its nodes, reading each in place and entering it",
       [](CRoot& first, CRoot&) {
         auto* scene = new CNodeScene;
         for (uint32_t i = 0; i < 2; ++i) {
           scene->nodes.emplace_back(new CTreeNode);
           scene->nodes.back()->value = i + 1;
           growTree(*scene->nodes.back(), 1);
         }
         first.first = scene;
       }},
      {"a tree of nodes owning their children",
       [](CRoot& first, CRoot&) {
         auto* holder = new CTreeHolder;
         holder->top = new CTreeNode;
         holder->top->value = 1;
         growTree(*holder->top, 3);
         first.first = holder;
       }},
      {"a pose naming a joint of a skeleton the reader dropped",
       [](CRoot& first, CRoot& second) {
         auto* skeleton = new CSkeletonImage;
         for (uint32_t i = 0; i < 2; ++i) skeleton->joints.push_back(new CJointImage);
         auto* pose = new CPoseImage;
         pose->joint = skeleton->joints[1];
         first.first = skeleton;
         second.first = pose;
       },
       true, false, true},
      {"level-of-detail parts made for the write at one address",
       [](CRoot& first, CRoot&) {
         auto* lod = new CLodMesh;
         lod->levels = {10, 20, 30};
         first.first = lod;
       },
       false, false, false, nullptr,
       [](const CRoot& first, const CRoot&) {
         const auto* lod = dynamic_cast<const CLodMesh*>(first.first.get());
         ASSERT_NE(lod, nullptr);
         EXPECT_EQ(lod->levels, (std::vector<uint32_t>{10, 20, 30}));
       }},
      {"a material replaced between two sections at its address",
       [](CRoot& first, CRoot&) { first.first = holderOf(1); }, false, false, false,
       [](CRoot& first, CRoot& second) {
         static_cast<CMatHolder*>(first.first.get())->mat = nullptr;
         second.first = holderOf(2);
       },
       [](const CRoot& first, const CRoot& second) {
         const auto* before = dynamic_cast<const CMatHolder*>(first.first.get());
         const auto* after = dynamic_cast<const CMatHolder*>(second.first.get());
         ASSERT_TRUE(before && after && before->mat && after->mat);
         EXPECT_NE(before->mat, after->mat);
         EXPECT_EQ(before->mat->value, 1u);
         EXPECT_EQ(after->mat->value, 2u);
       }},
      {"an uncounted thing linked first, then taken by an owner whose record fails",
       [](CRoot& first, CRoot&) {
         auto* thing = new CThing;
         auto* linker = new CThingLinker;
         linker->link = thing;
         auto* owner = new CThingOwner;
         owner->thing = thing;
         owner->damaged = true;
         auto* skipper = new CSkipper;
         skipper->part = owner;
         first.first = sequence({linker, skipper});
       },
       false, true},
      {"an uncounted thing retired, and another kept and linked",
       [](CRoot& first, CRoot&) {
         auto* retiring = new CRetiring;
         retiring->retired = new CThing;
         retiring->kept = retiring->link = new CThing;
         first.first = retiring;
       }},
      {"loaded objects shared through a table of counted pointers",
       [](CRoot& first, CRoot& second) {
         auto* a = new CLoaded;
         auto* b = new CLoaded;
         auto* loader = new CLoader;
         loader->table = {{1, a}, {2, b}, {3, a}};
         auto* later = new CLoader;
         later->table = {{1, b}};
         first.first = loader;
         second.first = later;
       }},
      {"a scene graph whose camera looks at a node of a later branch",
       [](CRoot& first, CRoot&) { first.first = graphWithACamera(); }, false, false, false, nullptr,
       [](const CRoot& first, const CRoot&) { expectGraphWithACamera(first.first.get()); }},
      {"a scene graph whose camera looks at a node of a later branch, through virtual bases",
       [](CRoot& first, CRoot&) { first.first = graphWithACamera<CVirtualGraphNode>(); }, false,
       false, false, nullptr,
       [](const CRoot& first, const CRoot&) {
         expectGraphWithACamera<CVirtualGraphNode>(first.first.get());
       }},
      {"an editor naming its selected node before the tree",
       [](CRoot& first, CRoot& second) {
         auto* editor = new CEditor;
         editor->tree = graphWithACamera();
         editor->selected = editor->tree->children[1]->children[0].get();
         first.first = editor;
         second.first = editor->tree->children[0].get();
       },
       false, false, false, nullptr,
       [](const CRoot& first, const CRoot& second) {
         const auto* editor = dynamic_cast<const CEditor*>(first.first.get());
         ASSERT_NE(editor, nullptr);
         expectGraphWithACamera(editor->tree.get());
         EXPECT_EQ(editor->selected, editor->tree->children[1]->children[0].get());
         EXPECT_EQ(second.first.get(), editor->tree->children[0].get());
       }},
      {"a character naming its equipped item before the bag",
       [](CRoot& first, CRoot&) {
         auto* character = new CCharacter;
         character->bag = new CBag;
         for (uint32_t i = 0; i < 3; ++i) {
           character->bag->items.emplace_back(new CItem);
           character->bag->items.back()->bag = character->bag.get();
           character->bag->items.back()->value = i + 1;
         }
         character->equipped = character->bag->items[1].get();
         first.first = character;
       },
       false, false, false, nullptr,
       [](const CRoot& first, const CRoot&) {
         const auto* character = dynamic_cast<const CCharacter*>(first.first.get());
         ASSERT_TRUE(character && character->bag);
         ASSERT_EQ(character->bag->items.size(), 3u);
         EXPECT_EQ(character->equipped, character->bag->items[1].get());
         for (const CSmartPtr<CItem>& item : character->bag->items)
           EXPECT_EQ(item->bag, character->bag.get());
       }},
      {"joints that tell no death, made again at the addresses of a freed skeleton's",
       [](CRoot& first, CRoot&) {
         first.first = poolSkeleton({1, 2});
       },
       false, false, false,
       [](CRoot& first, CRoot& second) {
         first.first = nullptr;
         second.first = poolSkeleton({3, 4});
       },
       [](const CRoot& first, const CRoot& second) {
         EXPECT_EQ(jointValues(first.first.get()), (std::vector<uint32_t>{1, 2}));
         EXPECT_EQ(jointValues(second.first.get()), (std::vector<uint32_t>{3, 4}));
       }},
      {"a sky the caller entered, named by two boxes",
       [](CRoot& first, CRoot& second) {
         first.first = skyBox(1);
         second.first = skyBox(2);
       },
       false, false, false, nullptr,
       [](const CRoot& first, const CRoot& second) {
         for (const CRoot* root : {&first, &second}) {
           const auto* box = dynamic_cast<const CSkyBox*>(root->first.get());
           ASSERT_NE(box, nullptr);
           EXPECT_EQ(box->sky, &readSky());
         }
       },
       [](IMStream& stream) {
         stream.serialObjectId(stream.isReading() ? &readSky() : &writtenSky());
       }},
      {"a counted component owned through a plain pointer to its uncounted base",
       [](CRoot& first, CRoot&) {
         auto* entity = new CEntity;
         entity->components = {new CComponent, new CScriptComp};
         first.first = entity;
       },
       false, false, false, nullptr, nullptr, nullptr, CScriptComp::ClassName},
  };
}

// Every live object of the classes above and its count.
// Resources only their manager's cache holds are the manager's.
std::map<const void*, int32_t> liveObjects() {
  std::map<const void*, int32_t> live;
  for (const CTracked* object : CTracked::alive()) {
    const auto* resource = dynamic_cast<const CCachedResource*>(object);
    if (resource && CCachedResource::manager().isCached(resource->getKey())) continue;
    live[object] = object->count();
  }
  for (const CStreamGroup* group : CStreamGroup::alive()) live[group] = group->getRefCount();
  for (const CStreamChild* child : CStreamChild::alive()) live[child] = child->getRefCount();
  for (const CObserverBase* object : CObserverBase::alive()) live[object] = object->getRefCount();
  return live;
}

// Lets go of every cycle among live objects, which then go with their last holders.
void unlinkEverything() {
  std::vector<CSmartPtr<CCounted>> counted;
  for (const CTracked* object : CTracked::alive())
    if (auto* c = dynamic_cast<const CCounted*>(object))
      counted.emplace_back(const_cast<CCounted*>(c));
  for (CCounted* object : counted) object->unlink();
  CStreamGroup::unlinkAlive();
}

// Uncounted objects that nothing owns once every counted one is gone: what a read left, owned
// by nothing, for a link that named it. A node a live node owns goes with it.
void freeUncountedLeft() {
  for (const CTracked* object : CTracked::alive())
    if (dynamic_cast<const CRefCounter*>(object)) return;
  std::set<const CTracked*> owned;
  std::vector<const CTracked*> left;
  for (const CTracked* object : CTracked::alive()) {
    if (object->count() != 0 || dynamic_cast<const CRefCounter*>(object)) continue;
    left.push_back(object);
    if (const auto* node = dynamic_cast<const CTreeNode*>(object))
      owned.insert(node->children.begin(), node->children.end());
  }
  for (const CTracked* object : left)
    if (!owned.count(object)) delete object;
}

// Frees what a read left, owned by nothing, for a link that named it, and what the cache keeps.
void freeUnowned() {
  const std::set<const CSky*> skies = CSky::alive();
  for (const CSky* sky : skies)
    if (sky != &writtenSky() && sky != &readSky()) delete sky;
  std::vector<const CDamagedPart*> unowned;
  for (const CTracked* object : CTracked::alive())
    if (auto* part = dynamic_cast<const CDamagedPart*>(object); part && part->count() == 0)
      unowned.push_back(part);
  for (const CDamagedPart* part : unowned) delete part;
  CCachedResource::trim();
}

// Frees every object of the classes above, those left owned by nothing included: unlinked, each
// goes with its last count.
void freeEverything() {
  for (bool left = true; left;) {
    unlinkEverything();
    freeUnowned();
    std::vector<CSmartPtr<CCounted>> unowned;
    for (const CTracked* object : CTracked::alive())
      if (auto* counted = dynamic_cast<const CCounted*>(object); counted && counted->count() == 0)
        unowned.emplace_back(const_cast<CCounted*>(counted));
    left = !unowned.empty();
  }
  std::vector<CSmartPtr<CRefCounter>> unowned;
  for (const CStreamGroup* group : CStreamGroup::alive())
    if (group->getRefCount() == 0) unowned.emplace_back(const_cast<CStreamGroup*>(group));
  for (const CObserverBase* target : CObserverBase::alive())
    if (target->getRefCount() == 0) unowned.emplace_back(const_cast<CObserverBase*>(target));
  unowned.clear();
  freeUncountedLeft();
}

// Every link of the classes above names a live object.
void expectLinksAlive() {
  for (const CTracked* object : CTracked::alive())
    if (auto* holder = dynamic_cast<const CLinkHolder*>(object); holder && holder->link) {
      EXPECT_TRUE(CTracked::alive().count(holder->link)) << "a link names a freed object";
    }
}

class StreamCutTest : public ::testing::TestWithParam<CCutCase> {
 protected:
  static void SetUpTestSuite() {
    CStreamGroup::registerClasses();
    CObserverHolder::registerClasses();
    registerNamed<CLeaf>();
    registerNamed<CLinkHolder>();
    registerNamed<CEnterer<false>>();
    registerNamed<CEnterer<true>>();
    registerNamed<CResource>();
    registerNamed<CResourceHolder>();
    registerNamed<CCachedResource>();
    registerNamed<CCachedHolder>();
    registerNamed<CTrimmer>();
    registerNamed<CRegistry>();
    registerNamed<CDamagedPart>();
    registerNamed<CSkipper>();
    registerNamed<CDropper>();
    registerNamed<CSequence>();
    registerNamed<CSwapper>();
    registerNamed<CPoolLeafLink>();
    registerNamed<CHeapPoolNode>();
    registerNamed<CArenaNode>();
    registerNamed<CMat>();
    registerNamed<CMesh>();
    registerNamed<CTreeNode>();
    registerNamed<CLevel>();
    registerNamed<CNodeScene>();
    registerNamed<CTreeHolder>();
    registerNamed<CSkeleton>();
    registerNamed<CPose>();
    registerNamed<CLodPart>();
    registerNamed<CLodMesh>();
    registerNamed<CPoolMat>();
    registerNamed<CMatHolder>();
    registerNamed<CThing>();
    registerNamed<CThingLinker>();
    registerNamed<CThingOwner>();
    registerNamed<CRetiring>();
    registerNamed<CLoaded>();
    registerNamed<CLoader>();
    registerNamed<CGraphNode>();
    registerNamed<CVirtualGraphNode>();
    registerNamed<CEditor>();
    registerNamed<CItem>();
    registerNamed<CBag>();
    registerNamed<CCharacter>();
    registerNamed<CPoolSkeleton>();
    registerNamed<CSkyBox>();
    registerNamed<CComponent>();
    registerNamed<CScriptComp>();
    registerNamed<CEntity>();
    registerNamed<CRoot>();
  }
  void TearDown() override {
    unlinkEverything();
    freeUnowned();
    CStreamGroup::faults().clear();
    CObserverBase::faults().clear();
  }

  std::vector<uint8_t> written() {
    CSmartPtr<CRoot> first = new CRoot, second = new CRoot;
    GetParam().build(*first, *second);
    CMemoryStream out(true);
    if (GetParam().enterByCaller) GetParam().enterByCaller(out);
    out.serialPtr(first);
    if (GetParam().betweenWrites) GetParam().betweenWrites(*first, *second);
    out.serialPtr(second);
    unlinkEverything();
    return out.getBuffer();
  }

  // The writer refuses the graph before it writes the pointer no reader takes, naming its class.
  bool refusedByTheWriter() {
    if (GetParam().writerRefuses.empty()) return false;
    CSmartPtr<CRoot> first = new CRoot, second = new CRoot;
    GetParam().build(*first, *second);
    CMemoryStream out(true);
    try {
      out.serialPtr(first);
      ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(GetParam().writerRefuses), std::string::npos)
          << e.what();
    }
    return true;
  }

  // Reads both roots from the first size bytes. A failed read leaves what was there before it.
  void readCut(const std::vector<uint8_t>& bytes, size_t size) {
    CMemoryStream in(false);
    in.setBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    if (GetParam().enterByCaller) {
      try {
        GetParam().enterByCaller(in);
      } catch (const EStreamFormatException& e) {
        EXPECT_LT(size, bytes.size()) << e.what();
        return;
      }
    }
    CSmartPtr<CRoot> roots[2];
    for (CSmartPtr<CRoot>& root : roots) {
      if (&root == &roots[1] && GetParam().dropFirst) {
        roots[0] = nullptr;
        unlinkEverything();
        freeUnowned();
      }
      const std::map<const void*, int32_t> before = liveObjects();
      try {
        in.serialPtr(root);
      } catch (const std::runtime_error& e) {
        const bool refused =
            std::string(e.what()).find("that no longer exists") != std::string::npos;
        if (size == bytes.size()) {
          EXPECT_TRUE(GetParam().refusedWhole || (GetParam().secondNamesFreed && refused))
              << e.what();
        }
        EXPECT_EQ(liveObjects(), before) << "a cut after " << size << " bytes: " << e.what();
        return;
      }
    }
    EXPECT_EQ(size, bytes.size()) << "a cut stream read whole";
    EXPECT_FALSE(GetParam().secondNamesFreed) << "the second root named a freed object";
    EXPECT_FALSE(GetParam().refusedWhole) << "a stream the reader must refuse was read";
    if (GetParam().checkRead) GetParam().checkRead(*roots[0], *roots[1]);
    expectLinksAlive();
    for (const CStreamChild* child : CStreamChild::alive())
      EXPECT_TRUE(child->group && CStreamGroup::alive().count(child->group));
  }
};

TEST_P(StreamCutTest, EveryCutFreesWhatItMadeInReleaseOrder) {
  if (refusedByTheWriter()) return;
  const std::vector<uint8_t> bytes = written();
  ASSERT_TRUE(liveObjects().empty());
  for (size_t size = 0; size <= bytes.size(); ++size) {
    readCut(bytes, size);
    unlinkEverything();
    freeUnowned();
    EXPECT_EQ(CStreamGroup::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_EQ(CObserverBase::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_TRUE(liveObjects().empty()) << "a cut after " << size;
    EXPECT_TRUE(CResource::manager().getInUseTable().empty()) << "a cut after " << size;
    EXPECT_TRUE(CCachedResource::manager().getInUseTable().empty()) << "a cut after " << size;
    if (HasFailure()) break;
  }
}

// Whatever a changed byte makes of the stream (each byte flipped by 0x01, 0x80 and 0xff, and set
// to 0 to 7), the read fails only as a format error, a failed first root leaves nothing it made,
// and no pointer it hands over or that a destructor walks names a freed object (the sanitized
// build sees any use after free). What a changed id leaves owned by nothing is freed afterwards.
TEST_P(StreamCutTest, EveryChangedByteFailsOnlyAsAFormatError) {
  if (refusedByTheWriter()) return;
  const std::vector<uint8_t> valid = written();
  for (size_t at = 0; at < valid.size(); ++at) {
    std::vector<uint8_t> values = {uint8_t(valid[at] ^ 0x01), uint8_t(valid[at] ^ 0x80),
                                   uint8_t(valid[at] ^ 0xff)};
    for (uint8_t value = 0; value < 8; ++value)
      if (value != valid[at]) values.push_back(value);
    for (const uint8_t value : values) {
      SCOPED_TRACE("byte " + std::to_string(at) + " changed to " + std::to_string(value));
      std::vector<uint8_t> bytes = valid;
      bytes[at] = value;
      bool firstFailed = false;
      {
        CMemoryStream in(false);
        in.setBuffer(bytes);
        CSmartPtr<CRoot> roots[2];
        try {
          if (GetParam().enterByCaller) GetParam().enterByCaller(in);
          for (CSmartPtr<CRoot>& root : roots) {
            firstFailed = &root == &roots[0];
            in.serialPtr(root);
          }
          firstFailed = false;
          expectLinksAlive();
        } catch (const EStreamFormatException&) {
        } catch (const std::exception& other) {
          firstFailed = false;
          ADD_FAILURE() << "byte " << at << " changed: not a format error: " << other.what();
        }
      }
      if (firstFailed) {
        EXPECT_TRUE(liveObjects().empty()) << "byte " << at << " changed to " << int(value);
      }
      freeEverything();
      EXPECT_TRUE(liveObjects().empty()) << "byte " << at << " changed to " << int(value);
      // A null child may be the stream's own (an id changed to 0); a freed one never is.
      for (const std::string& fault : CStreamGroup::faults())
        EXPECT_NE(fault, CStreamGroup::FreedChild) << "byte " << at << " changed";
      EXPECT_EQ(CObserverBase::faults(), std::vector<std::string>()) << "byte " << at << " changed";
      CStreamGroup::faults().clear();
      CObserverBase::faults().clear();
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, StreamCutTest, ::testing::ValuesIn(cutCases()),
                         [](const ::testing::TestParamInfo<CCutCase>& param) {
                           std::string name = param.param.shape;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

namespace {

// Reads the sections of another stream inside its record.
class CSectionReader : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutSectionReader";
  static inline std::function<void()> sections;
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serial(value);
    if (stream.isReading() && sections) sections();
  }
  uint32_t value = 0;
};

// What may run between two sections of one stream and free the resource the first left in its
// manager's cache.
enum class EBetween { Nothing, InsideARecordOfAnotherStream, AFailedReadOfAnotherStream };

class StreamBetweenReadsTest : public ::testing::TestWithParam<EBetween> {
 protected:
  static void SetUpTestSuite() {
    registerNamed<CCachedResource>();
    registerNamed<CCachedHolder>();
    registerNamed<CTrimmer>();
    registerNamed<CDamagedPart>();
    registerNamed<CSequence>();
    registerNamed<CSectionReader>();
    registerNamed<CRoot>();
  }
  void TearDown() override {
    CSectionReader::sections = nullptr;
    unlinkEverything();
    freeUnowned();
  }

  static std::vector<uint8_t> write(std::vector<CSmartPtr<CRoot>> roots) {
    CMemoryStream out(true);
    for (CSmartPtr<CRoot>& root : roots) out.serialPtr(root);
    roots.clear();
    unlinkEverything();
    return out.getBuffer();
  }
};

// The second section names the resource the first left in the cache, which died in between: the
// read is refused, whether a read of the stream or of another was in progress when it died.
TEST_P(StreamBetweenReadsTest, ASectionNamingWhatDiedSinceIsRefused) {
  std::vector<uint8_t> sections;
  {
    CSmartPtr<CCachedResource> resource = new CCachedResource;
    CSmartPtr<CRoot> first = new CRoot, second = new CRoot;
    auto* retired = new CCachedHolder;
    retired->resource = resource;
    first->retired = retired;
    auto* later = new CCachedHolder;
    later->resource = resource;
    second->first = later;
    sections = write({first, second});
  }
  ASSERT_TRUE(liveObjects().empty());

  CMemoryStream in(false);
  in.setBuffer(sections);
  CSmartPtr<CRoot> read[2];
  std::string refusal;
  const auto readSections = [&](const std::function<void()>& between) {
    in.serialPtr(read[0]);
    between();
    try {
      in.serialPtr(read[1]);
    } catch (const EStreamFormatException& e) {
      refusal = e.what();
    }
  };
  switch (GetParam()) {
    case EBetween::Nothing:
      readSections(&CCachedResource::trim);
      break;
    case EBetween::InsideARecordOfAnotherStream: {
      CSmartPtr<CRoot> outer = new CRoot;
      outer->first = new CSectionReader;
      CMemoryStream other(false);
      other.setBuffer(write({outer}));
      CSectionReader::sections = [&] { readSections(&CCachedResource::trim); };
      CSmartPtr<CRoot> outerRead;
      other.serialPtr(outerRead);
      break;
    }
    case EBetween::AFailedReadOfAnotherStream: {
      CSmartPtr<CRoot> failing = new CRoot;
      failing->first = sequence({new CTrimmer, new CDamagedPart});
      CMemoryStream other(false);
      other.setBuffer(write({failing}));
      readSections([&] {
        CSmartPtr<CRoot> failed;
        EXPECT_THROW(other.serialPtr(failed), EStreamFormatException);
      });
      break;
    }
  }
  EXPECT_NE(refusal.find("that no longer exists"), std::string::npos) << refusal;
  EXPECT_EQ(read[1], nullptr);
  for (CSmartPtr<CRoot>& root : read) root = nullptr;
  unlinkEverything();
  freeUnowned();
  EXPECT_TRUE(liveObjects().empty());
}

INSTANTIATE_TEST_SUITE_P(Between, StreamBetweenReadsTest,
                         ::testing::Values(EBetween::Nothing,
                                           EBetween::InsideARecordOfAnotherStream,
                                           EBetween::AFailedReadOfAnotherStream));

}  // namespace

namespace {

// Enters the joints of a skeleton another stream read under ids of its own, as a patch enters
// the payloads of the base file it patches.
class CJointPatch : public CCounted {
 public:
  static constexpr const char* ClassName = "CCutJointPatch";
  static inline CSkeleton* base = nullptr;
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    uint32_t count = 0;
    stream.serial(count);
    stream.checkCount(count, 8);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t id = 0;
      stream.serial(id);
      if (base && i < base->joints.size()) stream.addSharedObject(id, base->joints[i]);
    }
  }
};

// A base stream and a patch read interleaved: the patch's later record names a joint it entered
// in an earlier one, after the user dropped the base between the reads. A joint tells no death,
// so its id lived for the read that entered it: the later record is refused, whether the base is
// gone or not, and names nothing freed.
TEST(StreamInterleavedTest, AnEnteredPartThatTellsNoDeathIsNamedOnlyInTheReadThatEnteredIt) {
  registerNamed<CSkeleton>();
  registerNamed<CPose>();
  registerNamed<CJointPatch>();
  std::vector<uint8_t> base;
  {
    CSmartPtr<CSkeleton> skeleton = new CSkeleton;
    skeleton->joints = {new CJoint, new CJoint};
    CMemoryStream out(true);
    out.serialPtr(skeleton);
    base = out.getBuffer();
  }
  std::vector<uint8_t> patch;
  {
    CMemoryStream out(true);
    const auto text = [&](const std::string& name) {
      uint32_t length = uint32_t(name.size());
      out.serial(length);
      for (char c : name) out.serial(c);
    };
    uint64_t id = 1;
    uint32_t count = 2;
    out.serial(id);
    text(CJointPatch::ClassName);
    out.serial(count);
    for (uint64_t entered : {100u, 101u}) out.serial(entered);
    id = 2;
    out.serial(id);
    text(CPose::ClassName);
    uint64_t joint = 101;
    out.serial(joint);
    patch = out.getBuffer();
  }
  for (const bool dropBase : {false, true}) {
    CMemoryStream baseIn(false), patchIn(false);
    baseIn.setBuffer(base);
    // The patch is made by hand in the wide form: 8-byte ids, a class name at each first sight.
    patchIn.setPointerFormat(IMStream::EPointerFormat::Wide);
    patchIn.setBuffer(patch);
    CSmartPtr<CSkeleton> skeleton;
    baseIn.serialPtr(skeleton);
    ASSERT_NE(skeleton.get(), nullptr);
    CJointPatch::base = skeleton.get();
    CSmartPtr<CJointPatch> entered;
    patchIn.serialPtr(entered);
    CJointPatch::base = nullptr;
    if (dropBase) skeleton = nullptr;
    CSmartPtr<CPose> pose;
    try {
      patchIn.serialPtr(pose);
      ADD_FAILURE() << "a pose named a joint of an earlier read";
    } catch (const EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("that no longer exists"), std::string::npos) << e.what();
    }
    EXPECT_EQ(pose.get(), nullptr);
  }
  unlinkEverything();
  EXPECT_TRUE(liveObjects().empty());
}

}  // namespace

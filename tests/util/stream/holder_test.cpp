// Holders the read cannot see into: a scene keeps its nodes in a map, a list, a member set from
// a local or a node list it owns through a plain pointer, and each node unregisters from its
// scene when it dies. Read whole with the scene as a retired field, and cut at every byte, each
// object must die inside its holder's destructor; no pointer the read hands over may name a
// freed object; a failed read must leave nothing it made, and forget the ids of only what
// it let go. The sanitized build runs the same cases and sees any use after free.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/util/stream/scene.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

using Bytes = std::vector<uint8_t>;

class CPart : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPart";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  CLiveMark<CPart> mark{this};
  uint32_t value = 5;
};

class CPartHolder : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPartHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(part); }
  CLiveMark<CPartHolder> mark{this};
  CSmartPtr<CPart> part;
};

class CPlainThing : public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPlainThing";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  CLiveMark<CPlainThing> mark{this};
  uint32_t value = 6;
};

// Owns its thing through a plain pointer.
class CThingOwner : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestThingOwner";
  ~CThingOwner() override { delete thing; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(thing); }
  CLiveMark<CThingOwner> mark{this};
  CPlainThing* thing = nullptr;
};

// A part that tells no death: neither counted nor streamable, read as a T.
struct CPlainPart {
  void serial(IMStream& stream) { stream.serial(value); }
  CLiveMark<CPlainPart> mark{this};
  uint32_t value = 7;
};

// Owns its plain part through a plain pointer.
class CPlainPartOwner : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPlainPartOwner";
  ~CPlainPartOwner() override { delete part; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialFixedPtr(part); }
  CLiveMark<CPlainPartOwner> mark{this};
  CPlainPart* part = nullptr;
};

// Names a part through a link.
class CPartLinker : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPartLinker";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialLinkPtr(link); }
  CLiveMark<CPartLinker> mark{this};
  CPart* link = nullptr;
};

// An uncounted part that owns a plain part through a plain pointer.
class CPlainPartBox : public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestPlainPartBox";
  ~CPlainPartBox() override { delete part; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialFixedPtr(part); }
  CLiveMark<CPlainPartBox> mark{this};
  CPlainPart* part = nullptr;
};

// Owns a plain part and uncounted ones through plain pointers, and finds its data wrong at the
// end of its record when it was written damaged.
class CFailingPartOwner : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestFailingPartOwner";
  ~CFailingPartOwner() override {
    delete part;
    delete thing;
    delete box;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialFixedPtr(part);
    stream.serialPtr(thing);
    stream.serialPtr(box);
    stream.serial(damaged);
    if (stream.isReading() && damaged) throw EStreamFormatException("a damaged part owner");
  }
  CLiveMark<CFailingPartOwner> mark{this};
  CPlainPart* part = nullptr;
  CPlainThing* thing = nullptr;
  CPlainPartBox* box = nullptr;
  bool damaged = false;
};

// Skips an owner whose record fails, as a reader skips a damaged section, and reads on.
class CSkippingHolder : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestSkippingHolder";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    try {
      stream.serialPtr(owner);
    } catch (const EStreamFormatException&) {
      if (!stream.isReading()) throw;
    }
  }
  CLiveMark<CSkippingHolder> mark{this};
  CSmartPtr<CFailingPartOwner> owner;
};

class CLinkedNode;

// An uncounted part that links a node it does not own.
class CLinkingPart : public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestLinkingPart";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialLinkPtr(node); }
  CLiveMark<CLinkingPart> mark{this};
  CLinkedNode* node = nullptr;
};

// Owns a linking part through a plain pointer.
class CLinkedNode : public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestLinkedNode";
  ~CLinkedNode() override { delete part; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(part); }
  CLiveMark<CLinkedNode> mark{this};
  CLinkingPart* part = nullptr;
};

// Version 1 kept a scene and a part holder it no longer keeps: version 2 reads them into a
// local, or with discardPtr. Links name what it keeps or what it no longer keeps; a record that
// finds its data wrong refuses it.
class CShapeRoot : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestRoot";
  static inline bool discardByCall = false;
  ~CShapeRoot() override { delete linkingPart; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    stream.serialPtr(firstNode);
    stream.serialLinkPtr(sceneLink);
    stream.serialPtr(kept);
    if (version < 2) {
      retiredField(stream, retired);
      retiredField(stream, retiredHolder);
      retiredField(stream, retiredLinker);
      if (stream.isReading()) {
        stream.discardFixedPtr<CPlainPart>();
        stream.discardPtr<CPlainThing>();
        stream.discardPtr<CPlainPartBox>();
      } else {
        // Version 1 owned them, and so does the owner that takes them now; written as links,
        // which write the same bytes, as the writer writes no second owner.
        stream.serialFixedLinkPtr(retiredPlain);
        stream.serialLinkPtr(retiredThing);
        stream.serialLinkPtr(retiredBox);
      }
    }
    stream.serialPtr(skipping);
    stream.serialOwnerPtr(plainLink);
    stream.serialPtr(keptHolder);
    stream.serialLinkPtr(partLink);
    stream.serialLinkPtr(holderLink);
    stream.serialLinkPtr(thingLink);
    stream.serialPtr(lateSkipping);
    stream.serialPtr(thingOwner);
    stream.serialPtr(plainOwner);
    if (version < 2) retiredField(stream, retiredPlainOwner);
    // A link writes the same bytes: a shape may give the part a second owner, for the reader to
    // refuse, which the writer would not write.
    if (stream.isReading())
      stream.serialPtr(linkingPart);
    else
      stream.serialLinkPtr(linkingPart);
    stream.serial(damaged);
    if (stream.isReading() && damaged) throw EStreamFormatException("a damaged root");
  }

  CLiveMark<CShapeRoot> mark{this};
  CStreamScene* sceneLink = nullptr;  // owned by nothing
  CSmartPtr<CStreamScene> kept;
  // A node of the kept scene, written before it: its record links the scene, whose record holds
  // the node while the node's is still open. Declared after the scene, so that it goes first.
  CSmartPtr<CSceneNode> firstNode;
  CSmartPtr<CStreamScene> retired;  // written by version 1 only
  CSmartPtr<CPartHolder> retiredHolder;
  CPart* partLink = nullptr;
  CPartHolder* holderLink = nullptr;
  CPlainThing* thingLink = nullptr;
  CSmartPtr<CThingOwner> thingOwner;
  // Written by version 1 only: a part that tells no death and an uncounted one, each owned by
  // an owner read after it.
  CPlainPart* retiredPlain = nullptr;
  CPlainThing* retiredThing = nullptr;
  CPlainPartBox* retiredBox = nullptr;
  CSmartPtr<CPartLinker> retiredLinker;
  CSmartPtr<CPartHolder> keptHolder;
  CSmartPtr<CPlainPartOwner> plainOwner;
  CSmartPtr<CPlainPartOwner> retiredPlainOwner;
  CLinkingPart* linkingPart = nullptr;  // owned
  CSmartPtr<CSkippingHolder> skipping;
  CSmartPtr<CSkippingHolder> lateSkipping;
  CPlainPart* plainLink = nullptr;  // never owns
  bool damaged = false;

 private:
  template <class T>
  static void retiredField(IMStream& stream, CSmartPtr<T>& field) {
    if (!stream.isReading()) return stream.serialPtr(field);
    if (discardByCall) return stream.discardPtr<T>();
    CSmartPtr<T> dropped;
    stream.serialPtr(dropped);
  }
};

size_t aliveCount() {
  return CStreamScene::aliveCount() + CLiveMark<CPart>::alive().size() +
         CLiveMark<CPartHolder>::alive().size() + CLiveMark<CPlainThing>::alive().size() +
         CLiveMark<CThingOwner>::alive().size() + CLiveMark<CShapeRoot>::alive().size() +
         CLiveMark<CPlainPart>::alive().size() + CLiveMark<CPlainPartOwner>::alive().size() +
         CLiveMark<CPartLinker>::alive().size() + CLiveMark<CLinkingPart>::alive().size() +
         CLiveMark<CLinkedNode>::alive().size() + CLiveMark<CFailingPartOwner>::alive().size() +
         CLiveMark<CSkippingHolder>::alive().size() + CLiveMark<CPlainPartBox>::alive().size();
}

// Frees what a read kept alive, owned by nothing, for a link of the read.
void freeUnowned() {
  const std::set<const CPart*> parts = CLiveMark<CPart>::alive();
  for (const CPart* part : parts)
    if (part->getRefCount() == 0) delete part;
  const std::set<const CPartHolder*> holders = CLiveMark<CPartHolder>::alive();
  for (const CPartHolder* holder : holders)
    if (holder->getRefCount() == 0) delete holder;
  const std::set<const CFailingPartOwner*> owners = CLiveMark<CFailingPartOwner>::alive();
  for (const CFailingPartOwner* owner : owners)
    if (owner->getRefCount() == 0) delete owner;
}

struct CShape {
  std::string name;
  std::function<void(CShapeRoot&)> build;
  bool discardByCall = false;
  bool refused = false;  // the whole stream is refused: the read cannot tell who owns what
};

void PrintTo(const CShape& shape, std::ostream* out) { *out << shape.name; }

std::vector<CShape> shapes() {
  const char* const storages[] = {"by name", "in a list", "from a local", "in an owned list"};
  std::vector<CShape> found;
  for (bool byCall : {false, true}) {
    const std::string retiring = byCall ? " discarded" : " read into a local";
    for (uint8_t storage = 0; storage < CStreamScene::StorageCount; ++storage) {
      const auto kind = CStreamScene::EStorage(storage);
      found.push_back({std::string("scenes keeping nodes ") + storages[storage] + retiring,
                       [kind](CShapeRoot& root) {
                         root.kept = CStreamScene::make(kind, 3);
                         root.retired = CStreamScene::make(kind, 3);
                       },
                       byCall});
    }
    found.push_back(
        {"a long chain of nodes each kept from a local" + retiring,
         [](CShapeRoot& root) { root.retired = CStreamScene::make(CStreamScene::FromLocal, 200); },
         byCall});
    found.push_back({"a link to a part of a retired holder" + retiring,
                     [](CShapeRoot& root) {
                       root.retiredHolder = new CPartHolder;
                       root.partLink = root.retiredHolder->part = new CPart;
                     },
                     byCall});
    found.push_back({"a link to a retired holder" + retiring,
                     [](CShapeRoot& root) {
                       root.retiredHolder = new CPartHolder;
                       root.retiredHolder->part = new CPart;
                       root.holderLink = root.retiredHolder.get();
                     },
                     byCall});
    found.push_back({"a retired linker of a part the kept graph holds and links" + retiring,
                     [](CShapeRoot& root) {
                       root.retiredLinker = new CPartLinker;
                       root.keptHolder = new CPartHolder;
                       root.partLink = root.retiredLinker->link = root.keptHolder->part = new CPart;
                     },
                     byCall});
    found.push_back({"a discarded part that tells no death taken by an owner" + retiring,
                     [](CShapeRoot& root) {
                       root.retiredPlainOwner = new CPlainPartOwner;
                       root.retiredPlain = root.retiredPlainOwner->part = new CPlainPart;
                     },
                     byCall});
  }
  found.push_back(
      {"a discarded part that tells no death taken by a kept owner", [](CShapeRoot& root) {
         root.plainOwner = new CPlainPartOwner;
         root.retiredPlain = root.plainOwner->part = new CPlainPart;
       }});
  found.push_back({"a discarded uncounted part taken by a kept owner", [](CShapeRoot& root) {
                     root.thingOwner = new CThingOwner;
                     root.retiredThing = root.thingOwner->thing = new CPlainThing;
                   }});
  found.push_back({"a part whose linked node owns it through a plain pointer",
                   [](CShapeRoot& root) {
                     root.linkingPart = new CLinkingPart;
                     root.linkingPart->node = new CLinkedNode;
                     root.linkingPart->node->part = root.linkingPart;
                   },
                   false, true});
  // The owner's record fails and is skipped: the part goes with it, and a later pointer naming
  // it would name a freed object.
  found.push_back({"a discarded part that tells no death taken by a skipped owner",
                   [](CShapeRoot& root) {
                     root.skipping = new CSkippingHolder;
                     root.skipping->owner = new CFailingPartOwner;
                     root.skipping->owner->damaged = true;
                     root.retiredPlain = root.skipping->owner->part = new CPlainPart;
                     root.plainLink = root.retiredPlain;
                   },
                   false, true});
  found.push_back({"a discarded part that tells no death taken by a skipped owner, not named",
                   [](CShapeRoot& root) {
                     root.skipping = new CSkippingHolder;
                     root.skipping->owner = new CFailingPartOwner;
                     root.skipping->owner->damaged = true;
                     root.retiredPlain = root.skipping->owner->part = new CPlainPart;
                   }});
  found.push_back({"a plain part of a discarded uncounted part taken by a skipped owner",
                   [](CShapeRoot& root) {
                     root.skipping = new CSkippingHolder;
                     root.skipping->owner = new CFailingPartOwner;
                     root.skipping->owner->damaged = true;
                     root.retiredBox = root.skipping->owner->box = new CPlainPartBox;
                     root.plainLink = root.retiredBox->part = new CPlainPart;
                   },
                   false, true});
  // The owner would free it under the link, and keeping it would leave it to nothing: the
  // owner's failure cannot be skipped, and the whole read goes.
  found.push_back({"an uncounted object linked before a skipped owner takes it",
                   [](CShapeRoot& root) {
                     root.lateSkipping = new CSkippingHolder;
                     root.lateSkipping->owner = new CFailingPartOwner;
                     root.lateSkipping->owner->damaged = true;
                     root.thingLink = root.lateSkipping->owner->thing = new CPlainThing;
                   },
                   false, true});
  found.push_back({"a discarded uncounted part taken by a skipped owner",
                   [](CShapeRoot& root) {
                     root.skipping = new CSkippingHolder;
                     root.skipping->owner = new CFailingPartOwner;
                     root.skipping->owner->damaged = true;
                     root.retiredThing = root.skipping->owner->thing = new CPlainThing;
                     root.thingLink = root.retiredThing;
                   },
                   false, true});
  for (uint8_t storage = 0; storage < CStreamScene::StorageCount; ++storage) {
    const auto kind = CStreamScene::EStorage(storage);
    found.push_back({std::string("a node held first, whose scene keeps it ") + storages[storage],
                     [kind](CShapeRoot& root) {
                       root.kept = CStreamScene::make(kind, 3);
                       const CStreamScene& scene = *root.kept;
                       root.firstNode = kind == CStreamScene::ByName   ? scene.byName.at("node0")
                                        : kind == CStreamScene::InList ? scene.nodes.front()
                                        : kind == CStreamScene::FromLocal
                                            ? scene.last
                                            : scene.owned->nodes.front();
                     }});
  }
  found.push_back(
      {"a scene first seen through a link, its nodes in a list it owns", [](CShapeRoot& root) {
         root.sceneLink = CStreamScene::make(CStreamScene::InOwnedList, 2);
       }});
  found.push_back(
      {"an uncounted object linked before its plain owner reads it", [](CShapeRoot& root) {
         root.thingOwner = new CThingOwner;
         root.thingLink = root.thingOwner->thing = new CPlainThing;
       }});
  return found;
}

class StreamHolderTest : public ::testing::TestWithParam<CShape> {
 protected:
  static void SetUpTestSuite() {
    CStreamScene::registerClasses();
    registerClass(CPart::ClassName, &createInstanceOf<CPart>);
    registerClass(CPartHolder::ClassName, &createInstanceOf<CPartHolder>);
    registerClass(CPlainThing::ClassName, &createInstanceOf<CPlainThing>);
    registerClass(CThingOwner::ClassName, &createInstanceOf<CThingOwner>);
    registerClass(CShapeRoot::ClassName, &createInstanceOf<CShapeRoot>);
    registerClass(CPlainPartOwner::ClassName, &createInstanceOf<CPlainPartOwner>);
    registerClass(CPartLinker::ClassName, &createInstanceOf<CPartLinker>);
    registerClass(CLinkingPart::ClassName, &createInstanceOf<CLinkingPart>);
    registerClass(CLinkedNode::ClassName, &createInstanceOf<CLinkedNode>);
    registerClass(CFailingPartOwner::ClassName, &createInstanceOf<CFailingPartOwner>);
    registerClass(CSkippingHolder::ClassName, &createInstanceOf<CSkippingHolder>);
    registerClass(CPlainPartBox::ClassName, &createInstanceOf<CPlainPartBox>);
  }
  void SetUp() override { CShapeRoot::discardByCall = GetParam().discardByCall; }
  void TearDown() override {
    freeUnowned();
    CSceneNode::faults().clear();
  }

  static Bytes written() {
    CSmartPtr<CShapeRoot> root = new CShapeRoot;
    GetParam().build(*root);
    Bytes bytes;
    {
      // The writer holds what it wrote until it ends: the graph goes after it.
      CMemoryStream out(true);
      out.serialPtr(root);
      bytes = out.getBuffer();
    }
    delete root->sceneLink;
    if (root->linkingPart) {
      std::exchange(root->linkingPart->node->part, nullptr);
      delete root->linkingPart->node;
    }
    return bytes;
  }

  // What the read hands over names live objects, kept scenes are whole, and everything goes
  // once the root does.
  static void checkWhole(CSmartPtr<CShapeRoot>& root) {
    if (root->partLink) {
      EXPECT_TRUE(CLiveMark<CPart>::alive().count(root->partLink));
    }
    if (root->holderLink) {
      EXPECT_TRUE(CLiveMark<CPartHolder>::alive().count(root->holderLink));
    }
    if (root->plainLink) {
      EXPECT_EQ(root->plainLink->value, 7u);
    }
    if (root->thingLink) {
      EXPECT_EQ(root->thingLink->value, 6u);
      EXPECT_TRUE(CLiveMark<CPlainThing>::alive().count(root->thingLink));
      ASSERT_NE(root->thingOwner, nullptr);
      EXPECT_EQ(root->thingOwner->thing, root->thingLink);
    }
    if (root->kept) {
      EXPECT_EQ(root->kept->registry.size(), 3u);
    }
    if (root->sceneLink) {
      ASSERT_TRUE(CStreamScene::alive().count(root->sceneLink));
      EXPECT_EQ(root->sceneLink->registry.size(), 2u);
      delete root->sceneLink;
    }
    if (root->keptHolder) {
      EXPECT_EQ(root->keptHolder->part.get(), root->partLink);
    }
    if (root->firstNode) {
      EXPECT_EQ(root->firstNode->scene, root->kept.get());
      EXPECT_EQ(root->kept->registry.count(root->firstNode.get()), 1u);
    }
    const size_t keptScene = root->kept ? 4 : 0;
    EXPECT_EQ(CStreamScene::aliveCount() - (root->kept && root->kept->owned ? 1 : 0), keptScene)
        << "the retired scene went whole";
    // The graph goes with its owners: the root, then the node its part links.
    CLinkedNode* node = root->linkingPart ? root->linkingPart->node : nullptr;
    root = nullptr;
    delete node;
    freeUnowned();
  }
};

TEST_P(StreamHolderTest, ReadWholeWithARetiredField) {
  const Bytes bytes = written();
  ASSERT_EQ(aliveCount(), 0u);
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CShapeRoot> root;
  if (GetParam().refused) {
    EXPECT_THROW(in.serialPtr(root), EStreamFormatException);
  } else {
    in.serialPtr(root);
  }
  EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>());
  if (root) checkWhole(root);
  EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>());
  EXPECT_EQ(aliveCount(), 0u);
}

TEST_P(StreamHolderTest, EveryCutFreesWhatItMadeInsideItsHolders) {
  const Bytes bytes = written();
  for (size_t size = 0; size <= bytes.size(); ++size) {
    CMemoryStream in(false);
    in.setBuffer(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    CSmartPtr<CShapeRoot> root;
    try {
      in.serialPtr(root);
      EXPECT_EQ(size, bytes.size()) << "a cut stream read whole";
      EXPECT_FALSE(GetParam().refused) << "a stream with two owners of one object read whole";
      checkWhole(root);
    } catch (const std::exception& e) {
      if (!GetParam().refused) {
        EXPECT_LT(size, bytes.size()) << e.what();
      }
    }
    // A failed read leaves nothing it made, whatever named it first.
    EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_EQ(aliveCount(), 0u) << "a cut after " << size;
    if (HasFailure()) break;
  }
}

// A damaged stream may be read whole into any graph its bytes make; what it hands over is freed
// by its owners, and what nothing owns (a record a link of the read keeps) by hand.
TEST_P(StreamHolderTest, EveryChangedByteIsReadOrRefused) {
  const Bytes bytes = written();
  // A long chain repeats one record: its cuts cover it.
  if (bytes.size() > 1024) GTEST_SKIP() << "a stream of " << bytes.size() << " bytes";
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (const uint8_t value : {uint8_t(bytes[at] + 1), uint8_t(bytes[at] - 1), uint8_t(0xff)}) {
      Bytes changed = bytes;
      changed[at] = value;
      CMemoryStream in(false);
      in.setBuffer(changed);
      CSmartPtr<CShapeRoot> root;
      try {
        in.serialPtr(root);
      } catch (const EStreamFormatException&) {
      } catch (const std::exception& other) {
        ADD_FAILURE() << "not a format error at " << at << ": " << other.what();
      }
      if (root) {
        CLinkedNode* node = root->linkingPart ? root->linkingPart->node : nullptr;
        root = nullptr;
        if (CLiveMark<CLinkedNode>::alive().count(node)) delete node;
      }
      // A scene only links named (the root's, or its nodes') is owned by nothing.
      const std::set<const CStreamScene*> scenes = CStreamScene::alive();
      for (const CStreamScene* scene : scenes)
        if (CStreamScene::alive().count(scene) && scene->getRefCount() == 0) delete scene;
      freeUnowned();
      // So is a box a retired field made whose part a link of the read names, and the part
      // goes with it; and a thing only a link named, whose owner failed before taking it.
      const std::set<const CPlainPartBox*> boxes = CLiveMark<CPlainPartBox>::alive();
      for (const CPlainPartBox* box : boxes) delete box;
      const std::set<const CPlainThing*> things = CLiveMark<CPlainThing>::alive();
      for (const CPlainThing* thing : things) delete thing;
      // A plain part first met through the root's pointer that never owns it is owned by
      // nothing once everything that could own one is gone.
      const std::set<const CPlainPart*> plainParts = CLiveMark<CPlainPart>::alive();
      for (const CPlainPart* part : plainParts) delete part;
      EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>()) << "byte " << at << " changed";
      EXPECT_EQ(aliveCount(), 0u) << "byte " << at << " changed to " << int(value);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamHolderTest, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<CShape>& param) {
                           std::string name = param.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Reads the same stream in its destructor, which the read that lets go of it runs.
class CRereader : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestRereader";
  static inline IMStream* stream = nullptr;
  static inline std::vector<std::string> reads;  // what each read in a destructor met
  ~CRereader() override {
    if (!stream) return;
    try {
      CSmartPtr<CPart> part;
      stream->serialPtr(part);
      reads.push_back("read");
    } catch (const EStreamFormatException& e) {
      reads.push_back(e.what());
    }
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& s) override { s.serial(value); }
  CLiveMark<CRereader> mark{this};
  uint32_t value = 3;
};

// A field it no longer keeps holds a rereader; a record that finds its data wrong refuses it.
class CRereaderRoot : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestRereaderRoot";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& s) override {
    CSmartPtr<CRereader> dropped = s.isReading() ? nullptr : retired;
    s.serialPtr(dropped);
    s.serialPtr(part);
    s.serial(damaged);
    if (s.isReading() && damaged) throw EStreamFormatException("a damaged root");
  }
  CSmartPtr<CRereader> retired;
  CSmartPtr<CPart> part;
  bool damaged = false;
};

// The read lets go of the rereader at its end, or when its record fails: the rereader's read of
// the same stream is refused before it takes a byte, and the stream reads on as before. Reading
// it would begin a read among the objects the first one is letting go of.
TEST(StreamReentryTest, ADestructorTheReadRunsCannotReadTheSameStream) {
  registerClass(CPart::ClassName, &createInstanceOf<CPart>);
  registerClass(CRereader::ClassName, &createInstanceOf<CRereader>);
  registerClass(CRereaderRoot::ClassName, &createInstanceOf<CRereaderRoot>);
  for (const bool damaged : {false, true}) {
    Bytes bytes;
    {
      CSmartPtr<CRereaderRoot> root = new CRereaderRoot;
      root->retired = new CRereader;
      root->part = new CPart;
      root->damaged = damaged;
      CSmartPtr<CPart> after = new CPart;
      after->value = 9;
      CMemoryStream out(true);
      out.serialPtr(root);
      out.serialPtr(after);
      bytes = out.getBuffer();
    }
    for (size_t size = 0; size <= bytes.size(); ++size) {
      CMemoryStream in(false);
      in.setBuffer(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
      CRereader::reads.clear();
      CRereader::stream = &in;
      CSmartPtr<CRereaderRoot> root;
      CSmartPtr<CPart> after;
      try {
        in.serialPtr(root);
      } catch (const EStreamFormatException&) {
      }
      try {
        in.serialPtr(after);
      } catch (const EStreamFormatException&) {
      }
      CRereader::stream = nullptr;
      if (size == bytes.size()) {
        EXPECT_EQ(root == nullptr, damaged);
        ASSERT_NE(after, nullptr) << "the stream was not left as it was";
        EXPECT_EQ(after->value, 9u);
        ASSERT_EQ(CRereader::reads.size(), 1u);
        EXPECT_NE(CRereader::reads[0].find("lets go of a read"), std::string::npos)
            << CRereader::reads[0];
      }
      for (const std::string& read : CRereader::reads)
        EXPECT_NE(read, "read") << "a cut after " << size;
      root = nullptr;
      after = nullptr;
      EXPECT_EQ(aliveCount() + CLiveMark<CRereader>::alive().size(), 0u) << "a cut after " << size;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A file of sections, each a root behind its length: a reader skips a damaged one by its
// length. What the damaged one made goes and its ids name nothing; the objects of the sections
// before it keep theirs, and a later section naming one reads it.
TEST(StreamSectionTest, ADamagedSectionForgetsOnlyWhatItLetGo) {
  registerClass(CShapeRoot::ClassName, &createInstanceOf<CShapeRoot>);
  CStreamScene::registerClasses();
  Bytes bytes;
  {
    CSmartPtr<CShapeRoot> sections[3] = {new CShapeRoot, new CShapeRoot, new CShapeRoot};
    sections[0]->kept = sections[2]->kept = CStreamScene::make(CStreamScene::ByName, 2);
    sections[1]->kept = CStreamScene::make(CStreamScene::InList, 2);
    sections[1]->damaged = true;
    CMemoryStream out(true);
    std::vector<size_t> starts;
    for (CSmartPtr<CShapeRoot>& section : sections) {
      starts.push_back(out.getBuffer().size());
      uint32_t length = 0;
      out.serial(length);
      out.serialPtr(section);
    }
    bytes = out.getBuffer();
    starts.push_back(bytes.size());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      const uint32_t length = uint32_t(starts[i + 1] - starts[i] - 4);
      std::memcpy(bytes.data() + starts[i], &length, 4);
    }
  }
  ASSERT_EQ(aliveCount(), 0u);

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CShapeRoot> read[3];
  for (CSmartPtr<CShapeRoot>& section : read) {
    uint32_t length = 0;
    in.serial(length);
    const uint32_t next = in.getPosition() + length;
    try {
      in.serialPtr(section);
    } catch (const EStreamFormatException&) {
      in.setPosition(next);
    }
  }
  ASSERT_NE(read[0], nullptr);
  EXPECT_EQ(read[1], nullptr);
  ASSERT_NE(read[2], nullptr) << "the valid section after the damaged one was refused";
  EXPECT_EQ(read[2]->kept, read[0]->kept);
  EXPECT_EQ(CStreamScene::aliveCount(), 3u) << "the damaged section's scene went";
  for (CSmartPtr<CShapeRoot>& section : read) section = nullptr;
  EXPECT_EQ(aliveCount(), 0u);
}

}  // namespace

// Each of two scenes keeps a node that links the other: whichever scene dies first, the other's
// node would meet it freed. The scene refuses such a node, and every cut of the stream frees
// what it made with each node dying while the scene it links is alive.
TEST(StreamHolderCutTest, ScenesKeepingNodesThatLinkEachOtherAreRefusedWithoutAFault) {
  CStreamScene::registerClasses();
  Bytes bytes;
  {
    CSmartPtr<CScenePair> pair = new CScenePair;
    pair->kept = CStreamScene::make(CStreamScene::InOwnedList, 1);
    CStreamScene* other = CStreamScene::make(CStreamScene::InOwnedList, 1);
    CSceneNode* const crossed[] = {pair->kept->owned->nodes[0].get(), other->owned->nodes[0].get()};
    std::swap(crossed[0]->scene, crossed[1]->scene);
    {
      CMemoryStream out(true);
      out.serialPtr(pair);
      bytes = out.getBuffer();
    }
    std::swap(crossed[0]->scene, crossed[1]->scene);
    pair = nullptr;
    delete other;
  }
  ASSERT_EQ(aliveCount(), 0u);
  for (size_t size = 0; size <= bytes.size(); ++size) {
    CMemoryStream in(false);
    in.setBuffer(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    CSmartPtr<CScenePair> pair;
    EXPECT_THROW(in.serialPtr(pair), EStreamFormatException) << "a cut after " << size;
    EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_EQ(aliveCount() + CScenePair::alive().size(), 0u) << "a cut after " << size;
    if (HasFailure()) break;
  }
  CSceneNode::faults().clear();
}

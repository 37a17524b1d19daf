// Holders the read cannot see into: a scene keeps its nodes in a map, a list, a member set from
// a local or a node list it owns through a plain pointer, and each node unregisters from its
// scene when it dies. Read whole with the scene as a retired field, and cut at every byte, each
// object must die inside its holder's destructor; no pointer the read hands over may name a
// freed object; a failed read must leak nothing it alone made, and forget the ids of only what
// it let go. The sanitized build runs the same cases and sees any use after free.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/stream_scene.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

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

// Version 1 kept a scene and a part holder it no longer keeps: version 2 reads them into a
// local, or with discardPtr. Links name what it keeps or what it no longer keeps; a record that
// finds its data wrong refuses it.
class CShapeRoot : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CHolderTestRoot";
  static inline bool discardByCall = false;
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    stream.serialLinkPtr(sceneLink);
    stream.serialPtr(kept);
    if (version < 2) {
      retiredField(stream, retired);
      retiredField(stream, retiredHolder);
    }
    stream.serialLinkPtr(partLink);
    stream.serialLinkPtr(holderLink);
    stream.serialLinkPtr(thingLink);
    stream.serialPtr(thingOwner);
    stream.serial(damaged);
    if (stream.isReading() && damaged) throw EStreamFormatException("a damaged root");
  }

  CLiveMark<CShapeRoot> mark{this};
  CStreamScene* sceneLink = nullptr;  // owned by nothing
  CSmartPtr<CStreamScene> kept;
  CSmartPtr<CStreamScene> retired;  // written by version 1 only
  CSmartPtr<CPartHolder> retiredHolder;
  CPart* partLink = nullptr;
  CPartHolder* holderLink = nullptr;
  CPlainThing* thingLink = nullptr;
  CSmartPtr<CThingOwner> thingOwner;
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
         CLiveMark<CThingOwner>::alive().size() + CLiveMark<CShapeRoot>::alive().size();
}

// Frees what a read kept alive, owned by nothing, for a link of the read.
void freeUnowned() {
  const std::set<const CPartHolder*> holders = CLiveMark<CPartHolder>::alive();
  for (const CPartHolder* holder : holders)
    if (holder->getRefCount() == 0) delete holder;
}

struct CShape {
  std::string name;
  std::function<void(CShapeRoot&)> build;
  bool discardByCall = false;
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
  }
  void SetUp() override { CShapeRoot::discardByCall = GetParam().discardByCall; }
  void TearDown() override {
    freeUnowned();
    CSceneNode::faults().clear();
  }

  static Bytes written() {
    CSmartPtr<CShapeRoot> root = new CShapeRoot;
    GetParam().build(*root);
    CMemoryStream out(true);
    out.serialPtr(root);
    delete root->sceneLink;
    return out.getBuffer();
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
    if (root->thingLink) {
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
    const size_t keptScene = root->kept ? 4 : 0;
    EXPECT_EQ(CStreamScene::aliveCount() - (root->kept && root->kept->owned ? 1 : 0), keptScene)
        << "the retired scene went whole";
    root = nullptr;
    freeUnowned();
  }
};

TEST_P(StreamHolderTest, ReadWholeWithARetiredField) {
  const Bytes bytes = written();
  ASSERT_EQ(aliveCount(), 0u);
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CShapeRoot> root;
  in.serialPtr(root);
  EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>());
  checkWhole(root);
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
      checkWhole(root);
    } catch (const std::exception& e) {
      EXPECT_LT(size, bytes.size()) << e.what();
    }
    EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_EQ(aliveCount(), 0u) << "a cut after " << size;
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamHolderTest, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<CShape>& param) {
                           std::string name = param.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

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

// The node read first links its scene, which owns (through a plain pointer) the list that holds
// the node: a failed read must see the list as part of the scene, or neither goes.
TEST(StreamHolderCutTest, ANodeGoesWithTheSceneWhoseOwnedListHoldsIt) {
  CStreamScene::registerClasses();
  Bytes bytes;
  {
    CStreamScene* scene = CStreamScene::make(CStreamScene::InOwnedList, 2);
    CSmartPtr<CSceneNode> first = scene->owned->nodes.front();
    CMemoryStream out(true);
    out.serialPtr(first);
    bytes = out.getBuffer();
    first = nullptr;
    delete scene;
  }
  ASSERT_EQ(aliveCount(), 0u);
  for (size_t size = 0; size < bytes.size(); ++size) {
    CMemoryStream in(false);
    in.setBuffer(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    CSmartPtr<CSceneNode> node;
    EXPECT_THROW(in.serialPtr(node), EStreamFormatException) << "a cut after " << size;
    EXPECT_EQ(CSceneNode::faults(), std::vector<std::string>()) << "a cut after " << size;
    EXPECT_EQ(aliveCount(), 0u) << "a cut after " << size;
    if (HasFailure()) break;
  }
  CSceneNode::faults().clear();
}

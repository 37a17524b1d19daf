// A scene as a later version of its format reads it: a root keeps one scene and reads another,
// a field it no longer keeps, into a local; the nodes of each scene link back to their scene and
// share materials: counted ones, which the nodes of both scenes hold, or uncounted ones that
// their scene owns through plain pointers and its nodes link. The whole stream, every cut and
// every changed byte is read or refused, and leaves no object alive once the read and what it
// gave are dropped, with the counted and streamable bases first or behind a base of the class's
// own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Util::CSmartPtr;
using Format = Util::IMStream::EPointerFormat;

int& liveObjects() {
  static int count = 0;
  return count;
}

struct CLive {
  CLive() { ++liveObjects(); }
  CLive(const CLive&) = delete;
  CLive& operator=(const CLive&) = delete;
  ~CLive() { --liveObjects(); }
};

// A base of the class's own before the stream's bases: neither lies at the object's address.
class COwnBase {
 public:
  virtual ~COwnBase() = default;
  uint64_t own = 0x5A5A;
};

template <bool Twin>
struct CBases : public Util::CRefCounter, public Util::IStreamable {};
template <>
struct CBases<true> : public COwnBase, public Util::IStreamable, public Util::CRefCounter {};

template <bool Twin>
struct CPlainBases : public Util::IStreamable {};
template <>
struct CPlainBases<true> : public COwnBase, public Util::IStreamable {};

template <bool Twin, bool Plain>
std::string nameOf(const char* name) {
  return std::string(name) + (Twin ? "Twin" : "") + (Plain ? "Plain" : "");
}

template <bool Twin, bool Plain>
class CMaterial : public std::conditional_t<Plain, CPlainBases<Twin>, CBases<Twin>> {
 public:
  void getClassName(std::string& name) const override {
    name = nameOf<Twin, Plain>("TestDamagedMaterial");
  }
  void serial(Util::IMStream& stream) override { stream.serial(shade); }
  CLive live;
  float shade = 0.5f;
};

template <bool Twin, bool Plain>
class CScene;

// Counted materials are held; uncounted ones are owned by their scene and linked by its nodes.
template <bool Twin, bool Plain>
using TMaterialPtr =
    std::conditional_t<Plain, CMaterial<Twin, Plain>*, CSmartPtr<CMaterial<Twin, Plain>>>;

template <bool Twin, bool Plain>
class CNode : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override {
    name = nameOf<Twin, Plain>("TestDamagedNode");
  }
  void serial(Util::IMStream& stream) override {
    stream.serialLinkPtr(scene);
    if constexpr (Plain)
      stream.serialLinkPtr(material);
    else
      stream.serialPtr(material);
    stream.serial(value);
  }
  CLive live;
  CScene<Twin, Plain>* scene = nullptr;
  TMaterialPtr<Twin, Plain> material{};
  uint32_t value = 0;
};

template <bool Twin, bool Plain>
class CScene : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override {
    name = nameOf<Twin, Plain>("TestDamagedScene");
  }
  void serial(Util::IMStream& stream) override {
    stream.serialPtrVector(materials);
    stream.serialPtrVector(nodes);
  }
  ~CScene() override {
    nodes.clear();
    if constexpr (Plain)
      for (CMaterial<Twin, Plain>* material : materials) delete material;
  }
  CLive live;
  std::vector<TMaterialPtr<Twin, Plain>> materials;
  std::vector<CSmartPtr<CNode<Twin, Plain>>> nodes;
};

template <bool Twin, bool Plain>
class CRoot : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override {
    name = nameOf<Twin, Plain>("TestDamagedRoot");
  }
  void serial(Util::IMStream& stream) override {
    stream.serialPtr(kept);
    CSmartPtr<CScene<Twin, Plain>> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
  }
  CLive live;
  CSmartPtr<CScene<Twin, Plain>> kept;
  CSmartPtr<CScene<Twin, Plain>> retired;  // written; a reader no longer keeps it
};

template <bool Twin, bool Plain>
void registerClasses() {
  Util::registerClass(nameOf<Twin, Plain>("TestDamagedMaterial"),
                      &Util::createInstanceOf<CMaterial<Twin, Plain>>);
  Util::registerClass(nameOf<Twin, Plain>("TestDamagedNode"),
                      &Util::createInstanceOf<CNode<Twin, Plain>>);
  Util::registerClass(nameOf<Twin, Plain>("TestDamagedScene"),
                      &Util::createInstanceOf<CScene<Twin, Plain>>);
  Util::registerClass(nameOf<Twin, Plain>("TestDamagedRoot"),
                      &Util::createInstanceOf<CRoot<Twin, Plain>>);
}

template <bool Twin, bool Plain>
CScene<Twin, Plain>* makeScene(const std::vector<TMaterialPtr<Twin, Plain>>& shared,
                               uint32_t nodes) {
  auto* scene = new CScene<Twin, Plain>;
  scene->materials = shared;
  for (uint32_t i = 0; i < nodes; ++i) {
    CSmartPtr<CNode<Twin, Plain>> node = new CNode<Twin, Plain>;
    node->scene = scene;
    node->material = shared[i % shared.size()];
    node->value = i;
    scene->nodes.push_back(node);
  }
  return scene;
}

template <bool Twin, bool Plain>
Bytes writeRoot(Format format) {
  registerClasses<Twin, Plain>();
  using CThisMaterial = CMaterial<Twin, Plain>;
  CSmartPtr<CRoot<Twin, Plain>> root = new CRoot<Twin, Plain>;
  if constexpr (Plain) {
    root->kept = makeScene<Twin, Plain>({new CThisMaterial, new CThisMaterial}, 3);
    root->retired = makeScene<Twin, Plain>({new CThisMaterial, new CThisMaterial}, 2);
  } else {
    const std::vector<TMaterialPtr<Twin, Plain>> shared = {new CThisMaterial, new CThisMaterial};
    root->kept = makeScene<Twin, Plain>(shared, 3);
    root->retired = makeScene<Twin, Plain>({shared[1], new CThisMaterial}, 2);
  }
  Util::CMemoryStream out(true);
  out.setPointerFormat(format);
  out.serialPtr(root);
  return out.getBuffer();
}

// Reads bytes into a root and drops it; a refusal is one of the stream's.
template <bool Twin, bool Plain>
void readAndDrop(const Bytes& bytes, Format format) {
  Util::CMemoryStream in(false);
  in.setPointerFormat(format);
  in.setBuffer(bytes);
  CSmartPtr<CRoot<Twin, Plain>> root;
  try {
    in.serialPtr(root);
  } catch (const Util::EStreamFormatException&) {
  }
}

template <bool TwinBases, bool PlainMaterials>
struct CLayout {
  static constexpr bool Twin = TwinBases;
  static constexpr bool Plain = PlainMaterials;
};

template <class Layout>
class StreamDamagedSceneTest : public ::testing::Test {};

using Layouts = ::testing::Types<CLayout<false, false>, CLayout<true, false>, CLayout<false, true>,
                                 CLayout<true, true>>;
TYPED_TEST_SUITE(StreamDamagedSceneTest, Layouts);

TYPED_TEST(StreamDamagedSceneTest, EveryCutAndChangedByteLeavesNothingAlive) {
  constexpr bool Twin = TypeParam::Twin, Plain = TypeParam::Plain;
  for (const Format format : {Format::Compact, Format::Wide}) {
    const Bytes bytes = writeRoot<Twin, Plain>(format);
    ASSERT_EQ(liveObjects(), 0);
    readAndDrop<Twin, Plain>(bytes, format);
    ASSERT_EQ(liveObjects(), 0) << "the whole stream";
    for (size_t size = 0; size < bytes.size(); ++size) {
      readAndDrop<Twin, Plain>(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)), format);
      ASSERT_EQ(liveObjects(), 0) << "a cut after " << size;
    }
    for (size_t at = 0; at < bytes.size(); ++at)
      for (const uint8_t change : {0x01, 0x02, 0x04, 0x80, 0xFF}) {
        Bytes damaged = bytes;
        damaged[at] = uint8_t(damaged[at] ^ change);
        readAndDrop<Twin, Plain>(damaged, format);
        ASSERT_EQ(liveObjects(), 0) << "byte " << at << " changed by " << int(change) << " of "
                                    << bytes.size() << (format == Format::Wide ? ", wide" : "");
      }
  }
}

}  // namespace

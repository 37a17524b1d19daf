// A scene as a later version of its format reads it: a root keeps one scene and reads another,
// a field it no longer keeps, into a local; the nodes of each scene link back to their scene and
// share materials with the nodes of both. Every cut and every changed byte of such a stream is
// read or refused, and leaves no object alive once the read and what it gave are dropped, with
// the counted and streamable bases first or behind a base of the class's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
std::string nameOf(const char* name) {
  return std::string(name) + (Twin ? "Twin" : "");
}

template <bool Twin>
class CMaterial : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override {
    name = nameOf<Twin>("TestDamagedMaterial");
  }
  void serial(Util::IMStream& stream) override { stream.serial(shade); }
  CLive live;
  float shade = 0.5f;
};

template <bool Twin>
class CScene;

template <bool Twin>
class CNode : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override { name = nameOf<Twin>("TestDamagedNode"); }
  void serial(Util::IMStream& stream) override {
    stream.serialLinkPtr(scene);
    stream.serialPtr(material);
    stream.serial(value);
  }
  CLive live;
  CScene<Twin>* scene = nullptr;
  CSmartPtr<CMaterial<Twin>> material;
  uint32_t value = 0;
};

template <bool Twin>
class CScene : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override { name = nameOf<Twin>("TestDamagedScene"); }
  void serial(Util::IMStream& stream) override {
    stream.serialPtrVector(materials);
    stream.serialPtrVector(nodes);
  }
  CLive live;
  std::vector<CSmartPtr<CMaterial<Twin>>> materials;
  std::vector<CSmartPtr<CNode<Twin>>> nodes;
};

template <bool Twin>
class CRoot : public CBases<Twin> {
 public:
  void getClassName(std::string& name) const override { name = nameOf<Twin>("TestDamagedRoot"); }
  void serial(Util::IMStream& stream) override {
    stream.serialPtr(kept);
    CSmartPtr<CScene<Twin>> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
  }
  CLive live;
  CSmartPtr<CScene<Twin>> kept;
  CSmartPtr<CScene<Twin>> retired;  // written; a reader no longer keeps it
};

template <bool Twin>
void registerClasses() {
  Util::registerClass(nameOf<Twin>("TestDamagedMaterial"),
                      &Util::createInstanceOf<CMaterial<Twin>>);
  Util::registerClass(nameOf<Twin>("TestDamagedNode"), &Util::createInstanceOf<CNode<Twin>>);
  Util::registerClass(nameOf<Twin>("TestDamagedScene"), &Util::createInstanceOf<CScene<Twin>>);
  Util::registerClass(nameOf<Twin>("TestDamagedRoot"), &Util::createInstanceOf<CRoot<Twin>>);
}

template <bool Twin>
CScene<Twin>* makeScene(const std::vector<CSmartPtr<CMaterial<Twin>>>& shared, uint32_t nodes) {
  auto* scene = new CScene<Twin>;
  scene->materials = shared;
  for (uint32_t i = 0; i < nodes; ++i) {
    CSmartPtr<CNode<Twin>> node = new CNode<Twin>;
    node->scene = scene;
    node->material = shared[i % shared.size()];
    node->value = i;
    scene->nodes.push_back(node);
  }
  return scene;
}

template <bool Twin>
Bytes writeRoot(Format format) {
  registerClasses<Twin>();
  CSmartPtr<CRoot<Twin>> root = new CRoot<Twin>;
  const std::vector<CSmartPtr<CMaterial<Twin>>> shared = {new CMaterial<Twin>, new CMaterial<Twin>};
  root->kept = makeScene<Twin>(shared, 3);
  root->retired = makeScene<Twin>({shared[1], new CMaterial<Twin>}, 2);
  Util::CMemoryStream out(true);
  out.setPointerFormat(format);
  out.serialPtr(root);
  return out.getBuffer();
}

// Reads bytes into a root and drops it; a refusal is one of the stream's.
template <bool Twin>
void readAndDrop(const Bytes& bytes, Format format) {
  Util::CMemoryStream in(false);
  in.setPointerFormat(format);
  in.setBuffer(bytes);
  CSmartPtr<CRoot<Twin>> root;
  try {
    in.serialPtr(root);
  } catch (const Util::EStreamFormatException&) {
  }
}

template <class Layout>
class StreamDamagedSceneTest : public ::testing::Test {};

struct CSingle {
  static constexpr bool Twin = false;
};
struct CMultiple {
  static constexpr bool Twin = true;
};
using Layouts = ::testing::Types<CSingle, CMultiple>;
TYPED_TEST_SUITE(StreamDamagedSceneTest, Layouts);

TYPED_TEST(StreamDamagedSceneTest, EveryCutAndChangedByteLeavesNothingAlive) {
  constexpr bool Twin = TypeParam::Twin;
  for (const Format format : {Format::Compact, Format::Wide}) {
    const Bytes bytes = writeRoot<Twin>(format);
    ASSERT_EQ(liveObjects(), 0);
    readAndDrop<Twin>(bytes, format);
    ASSERT_EQ(liveObjects(), 0) << "the whole stream";
    for (size_t size = 0; size < bytes.size(); ++size) {
      readAndDrop<Twin>(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)), format);
      ASSERT_EQ(liveObjects(), 0) << "a cut after " << size;
    }
    for (size_t at = 0; at < bytes.size(); ++at)
      for (const uint8_t change : {0x01, 0x02, 0x04, 0x80, 0xFF}) {
        Bytes damaged = bytes;
        damaged[at] = uint8_t(damaged[at] ^ change);
        readAndDrop<Twin>(damaged, format);
        ASSERT_EQ(liveObjects(), 0) << "byte " << at << " changed by " << int(change) << " of "
                                    << bytes.size() << (format == Format::Wide ? ", wide" : "");
      }
  }
}

}  // namespace

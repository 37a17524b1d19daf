// Readers of outside data against the broken inputs that once got through: each must give a
// clear failure and leave the caller's data as it was. The inputs are the fuzz targets'
// regression seeds (bitmap seeds start with a byte that picks the format).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "util/image/bitmap.h"
#include "util/lua/exception.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/files/memory_file.h"
#include "util/stream/memory_stream.h"
#include "util/seven_zip/packed_archive.h"
#include "util/base/smart_ptr.h"
#include "tests/fuzz/util/stream/link_node.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

const std::string FuzzData = std::string(QARVEL_TEST_DATA) + "/fuzz/";

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- images ----

struct ImageCase {
  const char* seed;
  const char* name;  // the extension picks the loader
  bool loads;
  const char* reason = "";  // a part of the refusal's text
};

class BrokenImageTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  static void SetUpTestSuite() { CBitmap::initFreeImage(); }
};

TEST_P(BrokenImageTest, LoadsOrIsRefusedLeavingTheBitmap) {
  const ImageCase& c = GetParam();
  std::vector<uint8_t> file = readBytes(FuzzData + "fuzz_bitmap/" + c.seed);
  ASSERT_FALSE(file.empty());
  file.erase(file.begin());  // the fuzz target's format byte
  registerMemoryFile(c.name, &file);
  CBitmap bitmap;
  bitmap.init(3, 2, CBitmap::FormatRGBA);
  bitmap.fill(0, 0x80402010u);
  const bool loaded = bitmap.loadFromFile(c.name);
  std::string refusal;
  try {
    CBitmap().load(c.name);
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  registerMemoryFile(c.name, nullptr);
  EXPECT_EQ(loaded, c.loads);
  EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
  if (c.loads) return;
  EXPECT_EQ(bitmap.getWidth(0), 3u);
  EXPECT_EQ(bitmap.getHeight(0), 2u);
  EXPECT_EQ(bitmap.getPixel(2, 1), CRGBA(0x40, 0x20, 0x10, 0x80));
}

// Of the last four, the image library made the whole image before it refused the first three;
// the fourth, small, draws few of its pixels and loads.
INSTANTIATE_TEST_SUITE_P(Files, BrokenImageTest,
                         ::testing::Values(ImageCase{"bitmap_5x2_24.bmp", "whole.bmp", true},
                                           ImageCase{"rle_5x3_32.tga", "whole.tga", true},
                                           ImageCase{"gradient_16x8.jpg", "whole.jpg", true},
                                           ImageCase{"cut_bmp_rows.bmp", "cut.bmp", false},
                                           ImageCase{"cut_tga_rle_packets.tga", "cut.tga", false},
                                           ImageCase{"cut_jpeg_scan.jpg", "cut.jpg", false},
                                           ImageCase{"huge_tga_header.tga", "huge.tga", false},
                                           ImageCase{"huge_bmp_header.bmp", "huge.bmp", false},
                                           ImageCase{"rle_solid_64x64_32.tga", "solid.tga", true},
                                           ImageCase{"rle_solid_64x64_24.tga", "solid.tga", true},
                                           ImageCase{"rle_tall_1x128_32.tga", "tall.tga", true},
                                           ImageCase{"palette_of_0_bit_entries.tga", "palette.tga",
                                                     false},
                                           ImageCase{"tga_unknown_type_over_few_bytes.tga",
                                                     "unknown.tga", false, "TARGA image type 6"},
                                           ImageCase{"jpeg_16000_square_over_few_bytes.jpg",
                                                     "large.jpg", false,
                                                     "cannot fill an image of 16000 x 16000"},
                                           ImageCase{"bmp_rle_16384_square_end_of_bitmap.bmp",
                                                     "large.bmp", false,
                                                     "draw 0 of the 16384 x 16384 pixels"},
                                           ImageCase{"bmp_rle_64_square_end_of_bitmap.bmp",
                                                     "small.bmp", true}));

// Run-length TARGA files with few bytes a row: the image library's own run-length reader
// read and wrote outside its buffers on them.
TEST(RunLengthTarga, FewBytesARowLoadEveryPixel) {
  CBitmap::initFreeImage();
  std::vector<uint8_t> file = readBytes(FuzzData + "fuzz_bitmap/rle_solid_64x64_32.tga");
  file.erase(file.begin());
  registerMemoryFile("solid.tga", &file);
  CBitmap bitmap;
  const bool loaded = bitmap.loadFromFile("solid.tga");
  registerMemoryFile("solid.tga", nullptr);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(bitmap.getWidth(0), 64u);
  ASSERT_EQ(bitmap.getHeight(0), 64u);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      ASSERT_EQ(bitmap.getPixel(x, y), CRGBA(0x6e, 0x96, 0xb9, 0xcc)) << x << ", " << y;
}

TEST(RunLengthTarga, PacketsReachingPastTheLastPixelStopThere) {
  CBitmap::initFreeImage();
  // 3 x 2, 32 bits, first row at the top: a run of four A, then three literal pixels of which
  // only B and C are left to place.
  std::vector<uint8_t> file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 32, 0x28};
  const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {9, 10, 11, 12};
  file.push_back(0x83);
  file.insert(file.end(), a, a + 4);
  file.push_back(0x02);
  for (const uint8_t* pixel : {b, c, a}) file.insert(file.end(), pixel, pixel + 4);
  registerMemoryFile("runs.tga", &file);
  CBitmap bitmap;
  const bool loaded = bitmap.loadFromFile("runs.tga");
  registerMemoryFile("runs.tga", nullptr);
  ASSERT_TRUE(loaded);
  const CRGBA A(3, 2, 1, 4), B(7, 6, 5, 8), C(11, 10, 9, 12);
  // The bitmap's first row is the image's bottom one.
  const CRGBA expected[2][3] = {{A, B, C}, {A, A, A}};
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(bitmap.getPixel(x, y), expected[y][x]) << x << y;
}

// ---- 7z ----

TEST(Broken7z, HeaderBeyondTheFileIsRefusedAndFilesAreKept) {
  std::map<std::string, std::vector<uint8_t>> files{{"kept.txt", {1, 2, 3}}};
  EXPECT_FALSE(read7zArchive(FuzzData + "fuzz_7z/header_beyond_end.7z", files, nullptr));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "kept.txt");
  EXPECT_TRUE(read7zArchive(FuzzData + "fuzz_7z/stored.7z", files, nullptr));
  EXPECT_EQ(files.count("a.txt"), 1u);
}

// ---- Lua ----

class BrokenScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerLuaMathAPI(state);
    state.openStandardLibraries();
  }
  CLuaState state;
};

TEST_F(BrokenScriptTest, OperatorsABoundClassLacksAreScriptErrors) {
  for (const char* script :
       {"return 1 - CRGBA(1, 2, 3, 4)", "return {} .. CRGBA(1, 2, 3, 4)", "return 1 < CMatrix34()",
        "return nil + CVector4()", "return -CVector(1, 2, 3)"}) {
    SCOPED_TRACE(script);
    try {
      state.executeChunk(script, "operators");
      ADD_FAILURE() << "accepted";
    } catch (const ELuaException& e) {
      EXPECT_NE(std::string(e.what()).find("no operator"), std::string::npos) << e.what();
    }
  }
  // Operators the classes do define still work.
  state.executeChunk("v = (CVector(1, 2, 3) - CVector(1, 1, 1)) * 2", "defined");
  state.executeChunk("assert(v == CVector(0, 2, 4) and 2 * v == CVector(0, 4, 8))", "check");
}

TEST_F(BrokenScriptTest, UserDataSitsOnSixteenByteBoundaries) {
  for (size_t size : {1, 8, 24, 100}) {
    const auto address = reinterpret_cast<uintptr_t>(lua_newuserdata(state.getState(), size));
    EXPECT_EQ(address % 16, 0u) << size;
  }
  lua_settop(state.getState(), 0);
}

// ---- streams ----

// Counts its live instances; its record holds a child, a link back to its parent and a flag
// that makes the read fail after both.
struct CNodeRecord : CRefCounter, IStreamable {
  static int live;
  CNodeRecord() { ++live; }
  ~CNodeRecord() override { --live; }
  void getClassName(std::string& name) const override { name = "CNodeRecord"; }
  void serial(IMStream& stream) override {
    stream.serialPtr(child);
    stream.serialLinkPtr(parent);
    stream.serial(fail);
    if (stream.isReading() && fail) throw EStreamFormatException("bad record");
  }
  CSmartPtr<CNodeRecord> child;
  CNodeRecord* parent = nullptr;
  bool fail = false;
};
int CNodeRecord::live = 0;

// Owns its child and what it adopts; points back at its owner and at a peer it does not own.
struct CPlainRecord : IStreamable {
  static int live;
  static CPlainRecord* lastRead;
  CPlainRecord() { ++live; }
  ~CPlainRecord() override {
    delete child;
    delete adopted;
    --live;
  }
  void getClassName(std::string& name) const override { name = "CPlainRecord"; }
  void serial(IMStream& stream) override {
    stream.serialPtr(child);
    stream.serialOwnerPtr(owner);
    // The writer refuses an ownership cycle; a link writes the same bytes, for the reader to
    // refuse.
    if (adoptedAsLink && !stream.isReading())
      stream.serialLinkPtr(adopted);
    else
      stream.serialPtr(adopted);
    stream.serialPtr(peer);
    stream.serial(fail);
    if (stream.isReading() && fail) throw EStreamFormatException("bad record");
    if (stream.isReading()) lastRead = this;
  }
  CPlainRecord* child = nullptr;
  CPlainRecord* owner = nullptr;
  CPlainRecord* adopted = nullptr;
  CPlainRecord* peer = nullptr;
  bool fail = false;
  static inline bool adoptedAsLink = false;
};
int CPlainRecord::live = 0;
CPlainRecord* CPlainRecord::lastRead = nullptr;

// Laid out like CPlainRecord but of another class: a pointer back at it typed as a plain
// record does not resolve.
struct CMixedRecord : IStreamable {
  static int live;
  CMixedRecord() { ++live; }
  ~CMixedRecord() override {
    delete peer;
    --live;
  }
  void getClassName(std::string& name) const override { name = "CMixedRecord"; }
  void serial(IMStream& stream) override {
    CPlainRecord *child = nullptr, *owner = nullptr, *adopted = nullptr;
    stream.serialPtr(child);
    stream.serialOwnerPtr(owner);
    stream.serialPtr(adopted);
    stream.serialPtr(peer);
  }
  CPlainRecord* peer = nullptr;
};
int CMixedRecord::live = 0;

class BrokenStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CLinkNode::registerClass();
    registerClass("CNodeRecord", &createInstanceOf<CNodeRecord>);
    registerClass("CPlainRecord", &createInstanceOf<CPlainRecord>);
    registerClass("CMixedRecord", &createInstanceOf<CMixedRecord>);
  }
  // Writes root through a link: the bytes of any pointer form that stores the class name. An
  // ownership cycle, which the writer refuses, is written with its closing pointer as a link.
  template <class T>
  std::vector<uint8_t> written(T* root) {
    {
      CMemoryStream refused(true);
      T* written = root;
      try {
        refused.serialLinkPtr(written);
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("closes a cycle of holders"), std::string::npos)
            << e.what();
      }
    }
    CMemoryStream out(true);
    CPlainRecord::adoptedAsLink = true;
    out.serialLinkPtr(root);
    CPlainRecord::adoptedAsLink = false;
    return out.getBuffer();
  }
};

class BrokenPlainStreamTest : public BrokenStreamTest {
 protected:
  // Writes root, then reads it back, which fails.
  void readFailing(CPlainRecord* root) {
    root->fail = true;
    const std::vector<uint8_t> bytes = written(root);
    root->adopted = nullptr;
    if (root->peer) root->peer->adopted = nullptr;
    delete root->peer;
    delete root;
    ASSERT_EQ(CPlainRecord::live, 0);
    CPlainRecord::lastRead = nullptr;
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CPlainRecord* read = nullptr;
    EXPECT_THROW(in.serialPtr(read), EStreamFormatException);
    EXPECT_EQ(read, nullptr);
  }
};

TEST_F(BrokenPlainStreamTest, FailedPlainPointerReadFreesWhatItMade) {
  readFailing(new CPlainRecord);
  EXPECT_EQ(CPlainRecord::live, 0);

  // The child read inside the failed record goes with it, pointing back at it or not.
  for (bool pointsBack : {false, true}) {
    auto* root = new CPlainRecord;
    root->child = new CPlainRecord;
    if (pointsBack) root->child->owner = root;
    readFailing(root);
    EXPECT_EQ(CPlainRecord::live, 0) << pointsBack;
  }
}

// An object the record owns would own the record in turn, each deleting the other: the read is
// refused as an ownership cycle, and both go once.
TEST_F(BrokenPlainStreamTest, AnObjectOwningTheRecordThatOwnsItIsRefused) {
  auto* root = new CPlainRecord;
  root->peer = new CPlainRecord;
  root->peer->adopted = root;
  readFailing(root);
  EXPECT_EQ(CPlainRecord::lastRead, nullptr);
  EXPECT_EQ(CPlainRecord::live, 0);
}

// A pointer back at the record being read that names it as the wrong class fails the read; it
// took nothing over, so the record goes.
TEST_F(BrokenPlainStreamTest, BackPointerOfTheWrongClassTakesNothingOver) {
  auto* root = new CPlainRecord;
  root->peer = new CPlainRecord;
  root->peer->adopted = root;
  std::vector<uint8_t> bytes = written(root);
  root->peer->adopted = nullptr;
  delete root->peer;
  delete root;
  const std::string plain = "CPlainRecord", mixed = "CMixedRecord";
  const auto name = std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end());
  ASSERT_NE(name, bytes.end());
  std::copy(mixed.begin(), mixed.end(), name);  // the root only: it comes first
  CMemoryStream in(false);
  in.setBuffer(bytes);
  IStreamable* read = nullptr;
  EXPECT_THROW(in.serialPolyPtr(read), EStreamFormatException);
  EXPECT_EQ(CMixedRecord::live, 0);
  EXPECT_EQ(CPlainRecord::live, 0);
}

TEST_F(BrokenStreamTest, FailedRecordWithALinkBackFreesItsPart) {
  {
    CSmartPtr<CNodeRecord> root = new CNodeRecord;
    root->child = new CNodeRecord;
    root->child->parent = root;
    root->fail = true;  // fails after its child, which links back at it, was read
    const std::vector<uint8_t> bytes = written(root.get());
    root = nullptr;
    ASSERT_EQ(CNodeRecord::live, 0);
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CNodeRecord> read;
    EXPECT_THROW(in.serialPtr(read), EStreamFormatException);
    EXPECT_EQ(read.get(), nullptr);
  }
  EXPECT_EQ(CNodeRecord::live, 0);
}

struct CExpression : CRefCounter, IStreamable {
  void getClassName(std::string& name) const override { name = "CExpression"; }
  void serial(IMStream& stream) override { stream.serialAcyclicPtr(operand); }
  CSmartPtr<CExpression> operand;
};

TEST_F(BrokenStreamTest, AcyclicPointersRefuseAnObjectThatIsItsOwnPart) {
  registerClass("CExpression", &createInstanceOf<CExpression>);
  CSmartPtr<CExpression> loop = new CExpression;
  loop->operand = new CExpression;
  loop->operand->operand = loop;
  CMemoryStream out(true);
  EXPECT_THROW(out.serialAcyclicPtr(loop), std::invalid_argument);
  loop->operand->operand = nullptr;
  // A chain without the loop reads.
  CMemoryStream chain(true);
  chain.serialAcyclicPtr(loop);
  CMemoryStream in(false);
  in.setBuffer(chain.getBuffer());
  CSmartPtr<CExpression> read;
  in.serialAcyclicPtr(read);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_NE(read->operand.get(), nullptr);
  // The chain's last operand changed to the first object's id is the loop, which is refused.
  std::vector<uint8_t> looped = chain.getBuffer();
  looped[looped.size() - 8] = 1;
  in.reset(false);
  in.setBuffer(looped);
  EXPECT_THROW(in.serialAcyclicPtr(read), EStreamFormatException);
}

class BrokenLinkStreamTest : public BrokenStreamTest {
 protected:
  void TearDown() override {
    made.clear();
    CLinkNode::unlinkAlive();
  }
  CLinkNodeImage* make() {
    made.emplace_back(new CLinkNodeImage);
    return made.back().get();
  }
  // Writes each root's image through its own pointer, after entering an existing object if
  // given, then forgets the images.
  std::vector<uint8_t> writeRoots(std::initializer_list<CLinkNodeImage*> roots,
                                  CLinkNodeImage* entered = nullptr) {
    CMemoryStream out(true);
    if (entered) out.serialObjectId(entered);
    for (CLinkNodeImage* root : roots) out.serialLinkPtr(root);
    made.clear();
    return out.getBuffer();
  }
  // Reads the bytes as one counted pointer, which must fail: what the pointer holds after.
  static CSmartPtr<CLinkNode> failedRead(const std::vector<uint8_t>& bytes) {
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CLinkNode> read;
    EXPECT_THROW(in.serialPtr(read), std::runtime_error);
    return read;
  }
  // The last record's field, or as many bytes more.
  static std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t dropped = 4) {
    bytes.resize(bytes.size() - dropped);
    return bytes;
  }
  static int live() { return int(CLinkNode::alive().size()); }
  std::vector<std::unique_ptr<CLinkNodeImage>> made;
};

// A chain from the failed record down through the objects made inside it, whose last one names
// an object of the chain again: each cycle, wherever it closes, goes with the failed record.
TEST_F(BrokenLinkStreamTest, FailedRecordFreesEveryCycleMadeInsideIt) {
  struct Chain {
    const char* shape;
    size_t length;  // objects of the chain, the failed record first
    size_t backTo;  // the one its last object names
  };
  for (const Chain& chain :
       {Chain{"a part naming itself", 2, 1}, Chain{"two parts", 3, 1},
        Chain{"two parts further down", 4, 2}, Chain{"a part naming the failed record", 2, 0},
        Chain{"all through the failed record", 4, 0}}) {
    SCOPED_TRACE(chain.shape);
    std::vector<CLinkNodeImage*> objects;
    for (size_t i = 0; i < chain.length; ++i) objects.push_back(make());
    for (size_t i = 0; i + 1 < chain.length; ++i) objects[i]->next = objects[i + 1];
    objects.back()->next = objects[chain.backTo];
    const std::vector<uint8_t> bytes = cut(writeRoots({objects[0]}));
    // Counted from what an earlier shape left, so that each shape tells its own result.
    const int left = live();
    EXPECT_EQ(failedRead(bytes).get(), nullptr);
    EXPECT_EQ(live(), left);
  }
  EXPECT_EQ(live(), 0);
}

// The record that fails is made inside another one, after an object with a cycle of its own
// that it names again: both records and the cycles go.
TEST_F(BrokenLinkStreamTest, FailureInsideARecordFreesTheCyclesMadeBeforeIt) {
  CLinkNodeImage *root = make(), *first = make(), *failing = make();
  root->next = first;
  first->next = first;
  root->other = failing;
  failing->next = first;
  failing->other = failing;
  // The failing record's field, then the root's dropped link and field.
  const std::vector<uint8_t> bytes = cut(writeRoots({root}), 16);
  ASSERT_EQ(live(), 0);
  EXPECT_EQ(failedRead(bytes).get(), nullptr);
  EXPECT_EQ(live(), 0);
}

// Objects that exist before the failed record (read earlier from the stream, or entered as
// existing) are held by their callers: the failed record's part goes, they stay as held.
TEST_F(BrokenLinkStreamTest, FailedRecordLeavesObjectsFromBeforeIt) {
  CLinkNodeImage *earlier = make(), *entered = make(), *failed = make(), *part = make();
  failed->next = part;
  part->other = earlier;
  failed->other = entered;
  const std::vector<uint8_t> bytes = cut(writeRoots({earlier, failed}, entered));
  ASSERT_EQ(live(), 0);
  {
    CSmartPtr<CLinkNode> existing = new CLinkNode;
    CMemoryStream in(false);
    in.setBuffer(bytes);
    in.serialObjectId(existing.get());
    CSmartPtr<CLinkNode> first, second;
    in.serialPtr(first);
    ASSERT_NE(first.get(), nullptr);
    EXPECT_THROW(in.serialPtr(second), std::runtime_error);
    EXPECT_EQ(live(), 2);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(existing->getRefCount(), 1);
  }
  EXPECT_EQ(live(), 0);
}

// A later record made inside the failed one names a part of the first one's cycle: it goes
// with the failed record too, so the cycle is held by nothing that stays.
TEST_F(BrokenLinkStreamTest, CycleWhosePartALaterRecordNamesGoesWithIt) {
  CLinkNodeImage *root = make(), *first = make(), *part = make(), *later = make();
  root->next = first;
  first->next = part;
  part->next = first;
  root->other = later;
  later->next = part;
  const std::vector<uint8_t> bytes = cut(writeRoots({root}));
  ASSERT_EQ(live(), 0);
  EXPECT_EQ(failedRead(bytes).get(), nullptr);
  EXPECT_EQ(live(), 0);
}

// The record names, through the link it no longer keeps, an object that names itself and
// points back at a cycle made earlier in the record. Counts the cycle's objects took when their
// records ended are out of date by the time the read fails; what is freed must not depend on
// them.
TEST_F(BrokenLinkStreamTest, DroppedLinkToACycleBackAtTheRecordFreesEverythingOnce) {
  CLinkNodeImage *failed = make(), *cycle = make(), *partner = make(), *named = make();
  failed->next = cycle;
  cycle->next = partner;
  partner->next = cycle;
  cycle->retired = named;
  named->next = named;
  named->other = cycle;
  const std::vector<uint8_t> bytes = cut(writeRoots({failed}));
  ASSERT_EQ(live(), 0);
  EXPECT_EQ(failedRead(bytes).get(), nullptr);
  EXPECT_EQ(live(), 0);
}

// An object a record read and let go goes when the read ends, with what only it held; a later
// read of the same stream that names it is refused instead of being handed a freed object.
TEST_F(BrokenLinkStreamTest, ObjectsARecordLetGoGoWhenTheReadEnds) {
  CLinkNodeImage *first = make(), *dropped = make(), *part = make(), *second = make();
  first->retired = dropped;
  dropped->next = part;
  second->next = part;
  const std::vector<uint8_t> bytes = writeRoots({first, second});
  ASSERT_EQ(live(), 0);
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CLinkNode> read, later;
  in.serialPtr(read);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(read->getRefCount(), 1);
  try {
    in.serialPtr(later);
    ADD_FAILURE() << "read";
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("id 3 names a CLinkNode that no longer exists"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(read->getRefCount(), 1);
}

// Looks up, by its id, an object the stream made earlier and holds it where the stream cannot
// see: the object and what it reaches must outlive a failed read.
struct CLookupNode : CLinkNode {
  static CSmartPtr<CLinkNode> lookedUp;
  void getClassName(std::string& name) const override { name = "CLookupNode"; }
  void serial(IMStream& stream) override {
    uint64_t id = 0;
    stream.serial(id);
    if (stream.isReading()) lookedUp = stream.findSharedObject<CLinkNode>(id);
    CLinkNode::serial(stream);
  }
};
CSmartPtr<CLinkNode> CLookupNode::lookedUp;

// Its image, with the id it looks up.
struct CLookupImage : CLinkNodeImage {
  CLookupImage() : CLinkNodeImage("CLookupNode") {}
  void serial(IMStream& stream) override {
    stream.serial(id);
    CLinkNodeImage::serial(stream);
  }
  uint64_t id = 0;
};

TEST_F(BrokenLinkStreamTest, ObjectsHeldWhereTheStreamCannotSeeOutliveAFailedRead) {
  registerClass("CLookupNode", &createInstanceOf<CLookupNode>);
  CLinkNodeImage *failed = make(), *part = make(), *deeper = make();
  auto* lookup = new CLookupImage;
  made.emplace_back(lookup);
  failed->next = part;
  part->next = deeper;
  failed->other = lookup;
  lookup->id = 2;  // ids count objects in order of first sight: the failed record 1, the part 2
  const std::vector<uint8_t> bytes = cut(writeRoots({failed}));
  ASSERT_EQ(live(), 0);
  EXPECT_EQ(failedRead(bytes).get(), nullptr);
  ASSERT_NE(CLookupNode::lookedUp.get(), nullptr);
  EXPECT_EQ(live(), 2);
  EXPECT_EQ(CLookupNode::lookedUp->getRefCount(), 1);
  ASSERT_NE(CLookupNode::lookedUp->next.get(), nullptr);
  EXPECT_EQ(CLookupNode::lookedUp->next->getRefCount(), 1);
  CLookupNode::lookedUp = nullptr;
  EXPECT_EQ(live(), 0);
}

// A read that ends well leaves each object the counts of the pointers that name it: what the
// read held while it might still fail is let go.
TEST_F(BrokenLinkStreamTest, CompleteReadLeavesObjectsTheirCounts) {
  CLinkNodeImage *root = make(), *part = make(), *deeper = make();
  root->next = part;
  root->other = deeper;
  part->other = deeper;
  const std::vector<uint8_t> bytes = writeRoots({root});
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CLinkNode> read;
  in.serialPtr(read);
  ASSERT_EQ(live(), 3);
  EXPECT_EQ(read->getRefCount(), 1);
  EXPECT_EQ(read->next->getRefCount(), 1);
  EXPECT_EQ(read->other->getRefCount(), 2);  // the root and the part
  EXPECT_EQ(read->next->other, read->other);
  read = nullptr;
  EXPECT_EQ(live(), 0);
}

// Counted pointers that would close a cycle are refused however the stream came to hold one:
// a pointer back at an owner is a link. What the read made goes.
TEST_F(BrokenLinkStreamTest, ACycleOfCountedPointersIsRefusedWhole) {
  CLinkNodeImage *root = make(), *part = make(), *deeper = make();
  root->next = part;
  part->next = deeper;
  deeper->other = part;
  const std::vector<uint8_t> bytes = writeRoots({root});
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CLinkNode> read;
  try {
    in.serialPtr(read);
    ADD_FAILURE() << "read";
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("a pointer back at an owner is a link"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(read.get(), nullptr);
  EXPECT_EQ(live(), 0);
}

// ---- every place to cut a stream of graphs ----

// A graph of link objects to write: per object its three links (an object's number, Null, or
// Entered, the object that exists before the read) and whether it is tolerant; the objects
// written as roots, each through its own pointer, after the entered object if any.
struct CGraphCase {
  static constexpr int Null = -1;
  static constexpr int Entered = -2;
  struct CObject {
    int next = Null, other = Null, retired = Null;
    bool tolerant = false;
  };
  std::string shape;
  std::vector<CObject> objects;
  std::vector<int> roots;
  bool entered = false;
};

// Failures name the graph: per object, next/other/retired (E the entered object, - none) and
// a t when tolerant.
void PrintTo(const CGraphCase& graph, std::ostream* out) {
  const auto name = [](int link) {
    return link == CGraphCase::Null      ? std::string("-")
           : link == CGraphCase::Entered ? std::string("E")
                                         : std::to_string(link);
  };
  *out << graph.shape << ":";
  for (size_t i = 0; i < graph.objects.size(); ++i) {
    const CGraphCase::CObject& object = graph.objects[i];
    *out << " " << i << "=" << name(object.next) << "/" << name(object.other) << "/"
         << name(object.retired) << (object.tolerant ? "t" : "");
  }
  *out << "; roots";
  for (int root : graph.roots) *out << " " << root;
  if (graph.entered) *out << "; entered";
}

std::vector<CGraphCase> graphCases() {
  using G = CGraphCase;
  std::vector<G> cases = {
      {"an object naming itself", {{0}}, {0}},
      {"a part naming itself", {{1}, {1}}, {0}},
      {"a cycle through the root", {{1}, {2}, {0}}, {0}},
      {"a cycle a later record names", {{1, 3}, {2}, {1}, {2}}, {0}},
      {"the dropped link names a cycle back at its record",
       {{1}, {2, G::Null, 3}, {1}, {3, 1}},
       {0}},
      {"objects from before the read", {{1, G::Entered}, {1, 2}, {G::Entered, 0}}, {2, 0}, true},
      {"tolerant records around a cycle", {{1, 2}, {2, 1, G::Null, true}, {0, 2, 1, true}}, {0}},
  };
  // Random graphs of up to five objects, the same each run.
  std::mt19937 random(60);
  for (int n = 0; n < 300; ++n) {
    G graph;
    graph.shape = "random graph " + std::to_string(n);
    const int count = 1 + int(random() % 5);
    graph.entered = random() % 3 == 0;
    const auto link = [&] {
      const int pick = int(random() % (count + 2));
      if (pick == count) return graph.entered ? G::Entered : G::Null;
      return pick > count ? G::Null : pick;
    };
    graph.objects.resize(size_t(count));
    for (G::CObject& object : graph.objects) {
      object.next = link();
      object.other = link();
      object.retired = random() % 3 == 0 ? link() : G::Null;
      object.tolerant = random() % 4 == 0;
    }
    graph.roots.push_back(int(random() % count));
    if (random() % 2) graph.roots.push_back(int(random() % count));
    cases.push_back(graph);
  }
  return cases;
}

class BrokenGraphStreamTest : public BrokenStreamTest,
                              public ::testing::WithParamInterface<CGraphCase> {
 protected:
  void TearDown() override { CLinkNode::unlinkAlive(); }

  // The graph's images, which may hold cycles of counted pointers that the reader refuses.
  std::vector<uint8_t> written() {
    const CGraphCase& graph = GetParam();
    CLinkNodeImage entered;
    std::vector<CLinkNodeImage> objects(graph.objects.size());
    const auto at = [&](int link) -> CLinkNodeImage* {
      if (link == CGraphCase::Entered) return &entered;
      return link == CGraphCase::Null ? nullptr : &objects[size_t(link)];
    };
    for (size_t i = 0; i < graph.objects.size(); ++i) {
      objects[i].value = uint32_t(i + 1);
      objects[i].next = at(graph.objects[i].next);
      objects[i].other = at(graph.objects[i].other);
      objects[i].retired = at(graph.objects[i].retired);
      objects[i].tolerant = graph.objects[i].tolerant;
    }
    CMemoryStream out(true);
    if (graph.entered) out.serialObjectId(&entered);
    for (int root : graph.roots) {
      CLinkNodeImage* written = at(root);
      out.serialLinkPtr(written);
    }
    valid = writableAsLinkNodes();
    return out.getBuffer();
  }

  // Whether the link nodes themselves write the graph: a cycle of counted pointers they refuse,
  // and the reader refuses it part way through the stream, where a tolerant record goes on
  // reading from whatever byte follows.
  bool writableAsLinkNodes() const {
    const CGraphCase& graph = GetParam();
    CSmartPtr<CLinkNode> entered = new CLinkNode;
    std::vector<CSmartPtr<CLinkNode>> objects;
    for (size_t i = 0; i < graph.objects.size(); ++i) objects.emplace_back(new CLinkNode);
    const auto at = [&](int link) -> CLinkNode* {
      if (link == CGraphCase::Entered) return entered.get();
      return link == CGraphCase::Null ? nullptr : objects[size_t(link)].get();
    };
    for (size_t i = 0; i < graph.objects.size(); ++i) {
      objects[i]->next = at(graph.objects[i].next);
      objects[i]->other = at(graph.objects[i].other);
      objects[i]->retired = at(graph.objects[i].retired);
    }
    bool writable = true;
    try {
      CMemoryStream out(true);
      if (graph.entered) out.serialObjectId(entered.get());
      for (int root : graph.roots) out.serialPtr(objects[size_t(root)]);
    } catch (const std::invalid_argument&) {
      writable = false;
    }
    CLinkNode::unlinkAlive();
    return writable;
  }
  bool valid = true;

  // Each live object and its count.
  static std::map<CLinkNode*, int32_t> counts() {
    std::map<CLinkNode*, int32_t> held;
    for (CLinkNode* object : CLinkNode::alive()) held[object] = object->getRefCount();
    return held;
  }

  // Reads the first size bytes as the graph's roots. A failed root read must leave the live
  // objects and their counts as they were before it.
  void readCut(const std::vector<uint8_t>& bytes, size_t size) {
    const CGraphCase& graph = GetParam();
    CSmartPtr<CLinkNode> entered = new CLinkNode;
    std::vector<CSmartPtr<CLinkNode>> roots(graph.roots.size());
    auto in = std::make_unique<CMemoryStream>(false);
    in->setBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(size)));
    std::map<CLinkNode*, int32_t> before = counts();
    try {
      if (graph.entered) in->serialObjectId(entered.get());
      for (CSmartPtr<CLinkNode>& root : roots) {
        before = counts();
        in->serialPtr(root);
      }
    } catch (const std::runtime_error& e) {
      // Whole, only a root naming an object that an earlier root's record let go fails.
      if (size == bytes.size() && valid) {
        EXPECT_NE(std::string(e.what()).find("that no longer exists"), std::string::npos)
            << e.what();
      }
      EXPECT_EQ(counts(), before) << "cut after " << size << " of " << bytes.size() << " bytes";
      return;
    }
    // A graph the writer refuses is damaged data: whatever is read of it is freed whole.
    if (!valid) return;
    ASSERT_EQ(size, bytes.size());
    expectWhole(roots, entered.get());
  }

  // A complete read gives the written graph, but for a tolerant record's second link, which a
  // failed read of what it names leaves null; and each object the counts of what names it.
  void expectWhole(const std::vector<CSmartPtr<CLinkNode>>& roots, CLinkNode* entered) {
    const CGraphCase& graph = GetParam();
    std::map<uint32_t, CLinkNode*> byValue;  // written objects carry their number plus one
    for (CLinkNode* object : CLinkNode::alive())
      if (object->value) byValue[object->value] = object;
    const auto at = [&](int link) -> CLinkNode* {
      if (link == CGraphCase::Entered) return entered;
      return link == CGraphCase::Null ? nullptr : byValue[uint32_t(link + 1)];
    };
    std::map<CLinkNode*, int32_t> named;
    for (size_t r = 0; r < roots.size(); ++r) {
      EXPECT_EQ(roots[r].get(), at(graph.roots[r]));
      ++named[roots[r].get()];
    }
    ++named[entered];
    for (const auto& [value, object] : byValue) {
      const CGraphCase::CObject& written = graph.objects[value - 1];
      EXPECT_EQ(object->next.get(), at(written.next)) << value;
      if (!written.tolerant || object->other) {
        EXPECT_EQ(object->other.get(), at(written.other)) << value;
      }
      EXPECT_EQ(object->retired.get(), nullptr);
      EXPECT_EQ(object->tolerant, written.tolerant);
    }
    for (CLinkNode* object : CLinkNode::alive()) {
      if (object->next) ++named[object->next.get()];
      if (object->other) ++named[object->other.get()];
    }
    for (CLinkNode* object : CLinkNode::alive())
      EXPECT_EQ(object->getRefCount(), named[object]) << object->value;
  }
};

// Cut at every byte, each graph reads whole or fails leaving exactly what was there before the
// failed root: everything it made is freed, nothing still held is (the sanitized build checks
// the second).
TEST_P(BrokenGraphStreamTest, EveryCutFreesWhatTheFailedReadMadeAndNothingElse) {
  const std::vector<uint8_t> bytes = written();
  ASSERT_TRUE(CLinkNode::alive().empty());
  for (size_t size = 0; size <= bytes.size(); ++size) {
    readCut(bytes, size);
    CLinkNode::unlinkAlive();
    ASSERT_TRUE(CLinkNode::alive().empty()) << "after a cut at " << size;
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, BrokenGraphStreamTest, ::testing::ValuesIn(graphCases()),
                         [](const ::testing::TestParamInfo<CGraphCase>& param) {
                           std::string name = std::to_string(param.index) + "_" + param.param.shape;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

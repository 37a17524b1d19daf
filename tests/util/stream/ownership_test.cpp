// Who owns what a stream carries: a read never hands one uncounted object to two plain pointers
// that would each delete it, and a write never takes a new object for an earlier one that had
// the same address. The sanitized build runs the same cases and sees any double free.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

class CPlainLeaf : public IStreamable {
 public:
  static int live;
  CPlainLeaf() { ++live; }
  CPlainLeaf(const CPlainLeaf&) = delete;
  CPlainLeaf& operator=(const CPlainLeaf&) = delete;
  ~CPlainLeaf() override { --live; }
  void getClassName(std::string& name) const override { name = "COwnershipPlainLeaf"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 5;
};
int CPlainLeaf::live = 0;

// Its fields name leaves, each as its kind says: 'P' a plain pointer that owns the leaf (and
// deletes it), 'O' a pointer that owns it alone, 'L' a link. The kinds travel first.
class CLeafFields : public IStreamable {
 public:
  CLeafFields() = default;
  CLeafFields(const CLeafFields&) = delete;
  CLeafFields& operator=(const CLeafFields&) = delete;
  ~CLeafFields() override {
    for (size_t i = 0; i < fields.size(); ++i)
      if (kinds[i] != 'L') delete fields[i];
  }
  void getClassName(std::string& name) const override { name = "COwnershipLeafFields"; }
  void serial(IMStream& stream) override {
    stream.serial(kinds);
    fields.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (asLinks && !stream.isReading())
        stream.serialLinkPtr(fields[i]);
      else if (kinds[i] == 'P')
        stream.serialPtr(fields[i]);
      else if (kinds[i] == 'O')
        stream.serialOwnedPtr(fields[i]);
      else
        stream.serialLinkPtr(fields[i]);
    }
  }
  std::string kinds;
  std::vector<CPlainLeaf*> fields;
  // Writing: every field as a link, which writes the same bytes as an owner.
  static inline bool asLinks = false;
};

struct COwnersCase {
  const char* kinds;  // every field names one leaf
  bool refused;
};

std::ostream& operator<<(std::ostream& out, const COwnersCase& ownersCase) {
  return out << ownersCase.kinds;
}

class StreamPlainOwnersTest : public ::testing::TestWithParam<COwnersCase> {
 protected:
  static void SetUpTestSuite() {
    registerClass("COwnershipPlainLeaf", &createInstanceOf<CPlainLeaf>);
    registerClass("COwnershipLeafFields", &createInstanceOf<CLeafFields>);
  }
};

// Every field after the first is the first leaf's id, as a damaged stream whose later ids were
// changed to the first's would hold them. The writer refuses what the reader refuses; its
// fields written as links give the bytes.
TEST_P(StreamPlainOwnersTest, ASecondPlainOwnerOfOneObjectIsRefused) {
  const COwnersCase& ownersCase = GetParam();
  std::vector<uint8_t> bytes;
  {
    CPlainLeaf leaf;
    CLeafFields written;
    written.kinds = ownersCase.kinds;
    written.fields.assign(written.kinds.size(), &leaf);
    CLeafFields* root = &written;
    if (ownersCase.refused) {
      CMemoryStream refused(true);
      try {
        refused.serialPtr(root);
        ADD_FAILURE() << "the writer wrote a second plain owner";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("COwnershipPlainLeaf"), std::string::npos) << e.what();
      }
    }
    CMemoryStream out(true);
    CLeafFields::asLinks = true;
    out.serialPtr(root);
    CLeafFields::asLinks = false;
    bytes = out.getBuffer();
    written.kinds = std::string(written.kinds.size(), 'L');  // the leaf is the test's
  }
  ASSERT_EQ(CPlainLeaf::live, 0);

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CLeafFields* read = nullptr;
  if (ownersCase.refused) {
    EXPECT_THROW(in.serialPtr(read), EStreamFormatException);
    EXPECT_EQ(read, nullptr);
  } else {
    ASSERT_NO_THROW(in.serialPtr(read));
    ASSERT_NE(read, nullptr);
    for (CPlainLeaf* field : read->fields) EXPECT_EQ(field, read->fields.front());
    delete read;
  }
  EXPECT_EQ(CPlainLeaf::live, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamPlainOwnersTest,
                         ::testing::Values(COwnersCase{"PP", true}, COwnersCase{"OP", true},
                                           COwnersCase{"PLP", true}, COwnersCase{"LPP", true},
                                           COwnersCase{"PL", false}, COwnersCase{"LP", false},
                                           COwnersCase{"LPL", false}));

// A plain pointer owns only what its own outermost record makes: the writer refuses, naming the
// class, to give one an object the caller entered or one an earlier record wrote, and every
// reader refuses the bytes such a write gives (written here with the owner as a link), saying
// whose the object is.
struct CKnownLeafCase {
  const char* what;
  bool enteredByCaller;  // else a first record owns the leaf
  const char* refusal;
  const char* readRefusal;
};

std::ostream& operator<<(std::ostream& out, const CKnownLeafCase& knownCase) {
  return out << knownCase.what;
}

class StreamPlainOwnerOfKnownTest : public ::testing::TestWithParam<CKnownLeafCase> {
 protected:
  static void SetUpTestSuite() {
    registerClass("COwnershipPlainLeaf", &createInstanceOf<CPlainLeaf>);
    registerClass("COwnershipLeafFields", &createInstanceOf<CLeafFields>);
  }
  // Writes the leaf entered or owned by a first record, then a record owning it again.
  void write(IMStream& out, CLeafFields& first, CLeafFields& second, bool ownerAsLink) {
    CLeafFields* root = &first;
    if (GetParam().enteredByCaller)
      out.serialObjectId(first.fields.front());
    else
      out.serialPtr(root);
    root = &second;
    CLeafFields::asLinks = ownerAsLink;
    try {
      out.serialPtr(root);
    } catch (...) {
      CLeafFields::asLinks = false;
      throw;
    }
    CLeafFields::asLinks = false;
  }
};

TEST_P(StreamPlainOwnerOfKnownTest, IsRefusedByTheWriterAndByTheReader) {
  std::vector<uint8_t> bytes;
  {
    CPlainLeaf leaf;
    CLeafFields first, second;
    first.kinds = second.kinds = "P";
    first.fields = second.fields = {&leaf};
    CMemoryStream refused(true);
    try {
      write(refused, first, second, false);
      ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("COwnershipPlainLeaf"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(GetParam().refusal), std::string::npos) << e.what();
    }
    CMemoryStream out(true);
    write(out, first, second, true);
    bytes = out.getBuffer();
    first.kinds = second.kinds = "L";  // the leaf is the test's
  }
  ASSERT_EQ(CPlainLeaf::live, 0);

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CPlainLeaf entered;
  CLeafFields* first = nullptr;
  if (GetParam().enteredByCaller)
    in.serialObjectId(&entered);
  else
    ASSERT_NO_THROW(in.serialPtr(first));
  CLeafFields* second = nullptr;
  try {
    in.serialPtr(second);
    ADD_FAILURE() << "read";
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().readRefusal), std::string::npos) << e.what();
  }
  EXPECT_EQ(second, nullptr);
  delete first;
  EXPECT_EQ(CPlainLeaf::live, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Known, StreamPlainOwnerOfKnownTest,
    ::testing::Values(CKnownLeafCase{"entered", true, "was entered under its id",
                                     "was entered under its id"},
                      CKnownLeafCase{"earlier", false, "was written by an earlier record",
                                     "an earlier read made"}));

class CValue : public CRefCounter, public IStreamable {
 public:
  static int live;
  CValue() { ++live; }
  CValue(const CValue&) = delete;
  CValue& operator=(const CValue&) = delete;
  ~CValue() override { --live; }
  void getClassName(std::string& name) const override { name = "COwnershipValue"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};
int CValue::live = 0;

// Keeps plain numbers and writes each through an object made for the write and let go right
// after, so that the next one may be made at the same address.
class CTemporaries : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "COwnershipTemporaries"; }
  void serial(IMStream& stream) override {
    uint32_t stored = uint32_t(values.size());
    stream.serial(stored);
    if (stream.isReading()) values.assign(stored, 0);
    for (uint32_t& value : values) {
      CSmartPtr<CValue> made = stream.isReading() ? nullptr : new CValue;
      if (made) made->value = value;
      stream.serialPtr(made);
      if (made) value = made->value;
    }
  }
  std::vector<uint32_t> values;
};

TEST(StreamWriterTest, ObjectsMadeForTheWriteAreNeverTakenForTheOneBefore) {
  registerClass("COwnershipValue", &createInstanceOf<CValue>);
  registerClass("COwnershipTemporaries", &createInstanceOf<CTemporaries>);
  CSmartPtr<CTemporaries> written = new CTemporaries;
  written->values = {10, 20, 30};
  CMemoryStream out(true);
  out.serialPtr(written);
  // The stream holds them while it may name them, so that none takes another's address; it
  // lets go of them when it ends or starts again.
  EXPECT_EQ(CValue::live, 3);
  const std::vector<uint8_t> bytes = out.getBuffer();
  out.reset(true);
  EXPECT_EQ(CValue::live, 0);

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CTemporaries> read;
  in.serialPtr(read);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(read->values, written->values);
  EXPECT_EQ(CValue::live, 0);

  // The same object written twice is still written once.
  out.reset(true);
  CSmartPtr<CValue> shared = new CValue;
  CSmartPtr<CValue> again = shared;
  out.serialPtr(shared);
  const size_t once = out.getBuffer().size();
  out.serialPtr(again);
  EXPECT_EQ(out.getBuffer().size(), once + 1);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
constexpr bool AddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool AddressSanitized = false;
#endif

// Parts made for the write one after another with the plain allocator, each freed once
// written: the allocator hands the next one the block of the one before. Each tells its death,
// so the writer forgets its address, and each is written whole and read back as itself.
class CFlyPart : public IStreamable {
 public:
  static int live;
  CFlyPart() { ++live; }
  CFlyPart(const CFlyPart&) = delete;
  CFlyPart& operator=(const CFlyPart&) = delete;
  ~CFlyPart() override { --live; }
  void getClassName(std::string& name) const override { name = "COwnershipFlyPart"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};
int CFlyPart::live = 0;

class CPartsOnTheFly : public CRefCounter, public IStreamable {
 public:
  static inline std::set<const void*> addresses;  // writing: where the parts were made
  void getClassName(std::string& name) const override { name = "COwnershipPartsOnTheFly"; }
  void serial(IMStream& stream) override {
    uint32_t stored = uint32_t(values.size());
    stream.serial(stored);
    if (stream.isReading()) values.assign(stored, 0);
    for (uint32_t& value : values) {
      auto* part = stream.isReading() ? nullptr : new CFlyPart;
      if (part) {
        part->value = value;
        addresses.insert(part);
      }
      stream.serialPtr(part);
      value = part ? part->value : 0;
      delete part;
    }
  }
  std::vector<uint32_t> values;
};

TEST(StreamWriterTest, PartsTheAllocatorMakesAtOneAddressAreEachWrittenWhole) {
  registerClass("COwnershipFlyPart", &createInstanceOf<CFlyPart>);
  registerClass("COwnershipPartsOnTheFly", &createInstanceOf<CPartsOnTheFly>);
  CSmartPtr<CPartsOnTheFly> written = new CPartsOnTheFly;
  for (uint32_t i = 1; i <= 16; ++i) written->values.push_back(i * 10);
  CPartsOnTheFly::addresses.clear();
  CMemoryStream out(true);
  out.serialPtr(written);
  EXPECT_EQ(CFlyPart::live, 0);
  // The sanitizer keeps freed blocks aside; the plain allocator hands them out again.
  if (!AddressSanitized) {
    EXPECT_LT(CPartsOnTheFly::addresses.size(), written->values.size())
        << "no part took the address of one before it";
  }

  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CPartsOnTheFly> read;
  in.serialPtr(read);
  ASSERT_NE(read.get(), nullptr);
  EXPECT_EQ(read->values, written->values);
  EXPECT_EQ(CFlyPart::live, 0);
}

// A plain part tells no death: the writer knows it only inside the outermost record that wrote
// it, as a reader knows its id only there. What a plain pointer owns at its address in a later
// record is written whole, as an object of its own; a link to it is refused, naming its class,
// for a reader would make it a copy that nothing owns.
struct CQuietPart {
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

TEST(StreamWriterTest, ALaterRecordWritesAnObjectThatTellsNoDeathOnlyThroughItsOwner) {
  CQuietPart part;
  part.value = 9;
  CQuietPart* first = &part;
  CQuietPart* again = &part;
  CMemoryStream out(true);
  out.serialFixedPtr(first);
  const size_t once = out.getBuffer().size();
  try {
    out.serialFixedLinkPtr(again);
    ADD_FAILURE() << "a link to a forgotten plain part was written";
  } catch (const std::invalid_argument& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("CQuietPart"), std::string::npos) << text;
    EXPECT_NE(text.find("Link it within the record that writes it"), std::string::npos) << text;
  }
  EXPECT_EQ(out.getBuffer().size(), once) << "the refused link wrote something";
  out.serialFixedPtr(again);
  EXPECT_EQ(out.getBuffer().size(), 2 * once);
  // Linked again, the part written whole by the last record is known no more either.
  EXPECT_THROW(out.serialFixedLinkPtr(again), std::invalid_argument);

  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CQuietPart* owned = nullptr;
  CQuietPart* ownedAgain = nullptr;
  in.serialFixedPtr(owned);
  in.serialFixedPtr(ownedAgain);
  ASSERT_TRUE(owned && ownedAgain);
  EXPECT_NE(owned, ownedAgain);
  EXPECT_EQ(owned->value, 9u);
  EXPECT_EQ(ownedAgain->value, 9u);
  delete owned;
  delete ownedAgain;
}

// A skeleton owns plain joints; a mesh names them as its bones through links. A joint of a
// class that tells no death is known to a reader only inside the outermost record that made it:
// a mesh written in a later record is refused by the writer, naming the joint's class, where a
// reader would have made its bones copies that nothing owns. Written in one record, or with
// joints that tell their death, the graph reads back the same, with nothing left over.
template <class TJoint>
class CRigSkeleton : public CRefCounter, public IStreamable {
 public:
  ~CRigSkeleton() override {
    for (TJoint* joint : joints) delete joint;
  }
  void getClassName(std::string& name) const override { name = "COwnershipRigSkeleton"; }
  void serial(IMStream& stream) override {
    uint32_t stored = uint32_t(joints.size());
    stream.serial(stored);
    if (stream.isReading()) joints.assign(stored, nullptr);
    for (TJoint*& joint : joints) stream.serialFixedPtr(joint);
  }
  std::vector<TJoint*> joints;
};

template <class TJoint>
class CRigMesh : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "COwnershipRigMesh"; }
  void serial(IMStream& stream) override {
    uint32_t stored = uint32_t(bones.size());
    stream.serial(stored);
    if (stream.isReading()) bones.assign(stored, nullptr);
    for (TJoint*& bone : bones) stream.serialFixedLinkPtr(bone);
  }
  std::vector<TJoint*> bones;
};

// Holds a skeleton and a mesh in one record.
template <class TJoint>
class CRig : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "COwnershipRig"; }
  void serial(IMStream& stream) override {
    stream.serialPtr(skeleton);
    stream.serialPtr(mesh);
  }
  CSmartPtr<CRigSkeleton<TJoint>> skeleton;
  CSmartPtr<CRigMesh<TJoint>> mesh;
};

struct CQuietJoint {
  static inline int live = 0;
  CQuietJoint() { ++live; }
  CQuietJoint(const CQuietJoint&) = delete;
  CQuietJoint& operator=(const CQuietJoint&) = delete;
  ~CQuietJoint() { --live; }
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

struct CTellingJoint : IStreamable {
  static inline int live = 0;
  CTellingJoint() { ++live; }
  CTellingJoint(const CTellingJoint&) = delete;
  CTellingJoint& operator=(const CTellingJoint&) = delete;
  ~CTellingJoint() override { --live; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

template <class TJoint>
class StreamRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerClass("COwnershipRigSkeleton", &createInstanceOf<CRigSkeleton<TJoint>>);
    registerClass("COwnershipRigMesh", &createInstanceOf<CRigMesh<TJoint>>);
    registerClass("COwnershipRig", &createInstanceOf<CRig<TJoint>>);
    skeleton = new CRigSkeleton<TJoint>;
    mesh = new CRigMesh<TJoint>;
    for (uint32_t i = 0; i < 3; ++i) {
      skeleton->joints.push_back(new TJoint);
      skeleton->joints.back()->value = 10 + i;
    }
    mesh->bones = {skeleton->joints[2], skeleton->joints[0]};
  }
  void TearDown() override {
    mesh = nullptr;
    skeleton = nullptr;
    EXPECT_EQ(TJoint::live, 0) << "a joint left over";
  }
  // The mesh's bones are the skeleton's joints, as written.
  static void expectRigged(const CRigSkeleton<TJoint>* read, const CRigMesh<TJoint>* readMesh) {
    ASSERT_TRUE(read && readMesh);
    ASSERT_EQ(read->joints.size(), 3u);
    ASSERT_EQ(readMesh->bones.size(), 2u);
    EXPECT_EQ(readMesh->bones[0], read->joints[2]);
    EXPECT_EQ(readMesh->bones[1], read->joints[0]);
    EXPECT_EQ(read->joints[2]->value, 12u);
    EXPECT_EQ(TJoint::live, 6) << "three written, three read";
  }
  CSmartPtr<CRigSkeleton<TJoint>> skeleton;
  CSmartPtr<CRigMesh<TJoint>> mesh;
};

using JointKinds = ::testing::Types<CQuietJoint, CTellingJoint>;
TYPED_TEST_SUITE(StreamRigTest, JointKinds);

TYPED_TEST(StreamRigTest, AMeshInALaterRecordIsRefusedUnlessItsJointsTellTheirDeath) {
  CMemoryStream out(true);
  out.serialPtr(this->skeleton);
  if (std::is_same_v<TypeParam, CQuietJoint>) {
    try {
      out.serialPtr(this->mesh);
      ADD_FAILURE() << "the mesh's links to forgotten joints were written";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("CQuietJoint"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("let its class tell its death"), std::string::npos)
          << e.what();
    }
    return;
  }
  out.serialPtr(this->mesh);
  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CRigSkeleton<TypeParam>> read;
  CSmartPtr<CRigMesh<TypeParam>> readMesh;
  in.serialPtr(read);
  in.serialPtr(readMesh);
  this->expectRigged(read.get(), readMesh.get());
}

TYPED_TEST(StreamRigTest, AMeshInTheSkeletonsRecordReadsBackItsJoints) {
  CSmartPtr<CRig<TypeParam>> rig = new CRig<TypeParam>;
  rig->skeleton = this->skeleton;
  rig->mesh = this->mesh;
  CMemoryStream out(true);
  out.serialPtr(rig);
  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CRig<TypeParam>> read;
  in.serialPtr(read);
  ASSERT_NE(read, nullptr);
  this->expectRigged(read->skeleton.get(), read->mesh.get());
}

// A record enters an object of its own, then counts it, and may let it go before its record
// ends (as a record lets go of what it made for the write): the writer keeps no holds for what
// it entered, and reads see the same graph.
class CEnteringRecord : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "COwnershipEnteringRecord"; }
  void serial(IMStream& stream) override {
    stream.serialObjectId(entered.get());
    stream.serialPtr(entered);
    stream.serialPtr(counted);
    if (!stream.isReading() && letGo) counted = entered = nullptr;
  }
  CSmartPtr<CValue> entered = new CValue;
  CSmartPtr<CValue> counted;
  bool letGo = false;
};

TEST(StreamWriterTest, ARecordCountsWhatItEnteredAndMayLetItGo) {
  registerClass("COwnershipValue", &createInstanceOf<CValue>);
  registerClass("COwnershipEnteringRecord", &createInstanceOf<CEnteringRecord>);
  for (const bool letGo : {false, true}) {
    std::vector<uint8_t> bytes;
    {
      CSmartPtr<CEnteringRecord> record = new CEnteringRecord;
      record->counted = record->entered;
      record->letGo = letGo;
      CMemoryStream out(true);
      ASSERT_NO_THROW(out.serialPtr(record)) << letGo;
      bytes = out.getBuffer();
    }
    ASSERT_EQ(CValue::live, 0);
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CEnteringRecord> read;
    ASSERT_NO_THROW(in.serialPtr(read)) << letGo;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->counted, read->entered) << letGo;
    read = nullptr;
    EXPECT_EQ(CValue::live, 0);
  }
}

}  // namespace

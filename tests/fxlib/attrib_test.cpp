/*
 * Pins down how CPSAttrib, an array whose maximum size is kept apart from its element count,
 * inserts, removes and resizes, and what it takes from each version of its stored record; two
 * PSUtil helpers follow. Records are built by hand with CBytes and read through a CMemoryStream.
 * The version tests also require that no bytes are left, so a reader that stops early fails even
 * when its elements are right.
 */
#include "fxlib/ps_attrib.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fxlib/ps_util.h"
#include "stream_test_util.h"
#include "vector_expect.h"

namespace {

using FXLIB::CPSAttrib;
using FXLIBTest::CBytes;

std::vector<float> elementsOf(const CPSAttrib<float>& a) { return {a.begin(), a.end()}; }

// insert returns the index of the new element, or -1 when it refuses. After two inserts the array
// holds 2 with maxSize 1; resize(2) makes it exactly full, and the refused third insert leaves it
// unchanged.
TEST(PSAttrib, InsertRefusesOnlyAFullArrayOfMoreThanOneElement) {
  CPSAttrib<float> a;  // maxSize 1
  EXPECT_EQ(a.insert(1.0f), 0);
  EXPECT_EQ(a.insert(2.0f), 1);  // maxSize 1 holding one still accepts
  a.resize(2);
  EXPECT_EQ(a.insert(3.0f), -1);
  EXPECT_EQ(elementsOf(a), (std::vector<float>{1, 2}));
}

// Order is not kept: taking index 0 from {1, 2, 3} puts the 3 there, so an index kept for the last
// element goes stale. Index 1 of {3, 2} is the last element itself, which leaves no hole.
TEST(PSAttrib, RemoveMovesTheLastElementIntoTheHole) {
  CPSAttrib<float> a;
  a.resize(8);
  for (float v : {1.0f, 2.0f, 3.0f}) a.insert(v);
  a.remove(0);
  EXPECT_EQ(elementsOf(a), (std::vector<float>{3, 2}));
  a.remove(1);
  EXPECT_EQ(elementsOf(a), (std::vector<float>{3}));
}

TEST(PSAttrib, ResizeNeverDropsElementsNorShrinksStorage) {
  CPSAttrib<float> a;
  a.resize(8);
  for (int i = 0; i < 5; ++i) a.insert(float(i));
  // The maximum falls to 2 while five elements stay, so getSize may exceed getMaxSize.
  a.resize(2);
  EXPECT_EQ(a.getSize(), 5u);
  EXPECT_EQ(a.getMaxSize(), 2u);
  EXPECT_GE(a.getCapacity(), 8u);
  a.reserve(20);
  EXPECT_EQ(a.getCapacity(), 20u);
}

TEST(PSAttrib, WritesVersionFiveAndReadsItBack) {
  CPSAttrib<Util::CVector> a;
  a.resize(4);
  a.insert(Util::CVector(1, 2, 3));
  a.insert(Util::CVector(4, 5, 6));
  std::vector<uint8_t> bytes = FXLIBTest::writeBytes(a);
  EXPECT_EQ(bytes, CBytes().u8(5).u32(4).u32(2).vec(1, 2, 3).vec(4, 5, 6).bytes);

  CPSAttrib<Util::CVector> b;
  Util::CMemoryStream stream(false);
  b.serial(FXLIBTest::readerOf(stream, bytes));
  EXPECT_EQ(b.getMaxSize(), 4u);
  ASSERT_EQ(b.getSize(), 2u);
  EXPECT_EQ(b[1].y, 5.0f);
  EXPECT_EQ(stream.getBytesLeft(), 0u);
}

struct CRecordCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<float> expected;  // the array starts as {7}
  uint32_t expectedMax;
};

TEST(PSAttrib, ReadsEveryRecordVersion) {
  // The v3 record holds maximum 5, count 3 and capacity 2, so two floats stay and the third is
  // still consumed. In v4 the maximum 3 cuts five floats to three, while v5 keeps three under a
  // maximum of 2. The 7 survives only in v1, which appends, and in v2, which is a version byte
  // alone.
  const CRecordCase cases[] = {
      {"v1 appends", CBytes().u8(1).u32(9).u32(4).u32(2).f32(1).f32(2).bytes, {7, 1, 2}, 4},
      {"v2 reads nothing", CBytes().u8(2).bytes, {7}, 1},
      {"v3 keeps min(count, capacity)",
       CBytes().u8(3).u32(5).u32(3).u32(2).f32(1).f32(2).f32(3).bytes,
       {1, 2},
       5},
      {"v4 keeps maxSize, consumes the rest",
       CBytes().u8(4).u32(3).u32(5).f32(1).f32(2).f32(3).f32(4).f32(5).bytes,
       {1, 2, 3},
       3},
      {"v5 keeps all", CBytes().u8(5).u32(2).u32(3).f32(1).f32(2).f32(3).bytes, {1, 2, 3}, 2},
  };
  for (const CRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPSAttrib<float> a;
    a.insert(7.0f);
    Util::CMemoryStream stream(false);
    a.serial(FXLIBTest::readerOf(stream, c.bytes));
    EXPECT_EQ(elementsOf(a), c.expected);
    EXPECT_EQ(a.getMaxSize(), c.expectedMax);
    EXPECT_EQ(stream.getBytesLeft(), 0u);
  }
}

TEST(PSAttrib, BadRecordsFailWithClearExceptions) {
  struct CBad {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // 0x40000000 elements of four bytes make 2^32 bytes, which wraps to 0 in 32 bits, so a size
  // check done in 32 bits would let that count through.
  const CBad cases[] = {
      {"newer version", CBytes().u8(6).u32(1).u32(0).bytes},
      {"truncated elements", CBytes().u8(5).u32(4).u32(3).f32(1).f32(2).bytes},
      {"count beyond the bytes", CBytes().u8(4).u32(0xFFFFFFFF).u32(0x40000000).bytes},
      {"missing count", CBytes().u8(5).u32(4).bytes},
  };
  for (const CBad& c : cases) {
    SCOPED_TRACE(c.name);
    CPSAttrib<float> a;
    Util::CMemoryStream stream(false);
    EXPECT_ANY_THROW(a.serial(FXLIBTest::readerOf(stream, c.bytes)));
  }
  // A huge stored maximum size is kept without reserving storage for it.
  CPSAttrib<float> a;
  Util::CMemoryStream stream(false);
  a.serial(FXLIBTest::readerOf(stream, CBytes().u8(5).u32(0xFFFFFFF0).u32(1).f32(3).bytes));
  EXPECT_EQ(a.getMaxSize(), 0xFFFFFFF0u);
  EXPECT_LE(a.getCapacity(), CPSAttrib<float>::MaxReserveOnRead);
}

// The result is the smallest power of two not below n: 5 gives 8, 8 stays 8, and 0 gives 1.
TEST(PSUtil, NextPowerOfTwo) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2},
                                                 {5, 8}, {8, 8}, {65535, 65536}};
  for (auto [n, expected] : cases) EXPECT_EQ(FXLIB::nextPowerOfTwo(n), expected) << n;
}

void expectNear(const Util::CVector& v, float x, float y, float z) {
  FXLIBTest::expectNear(v, Util::CVector(x, y, z), 1e-6f);
}

TEST(PSUtil, BasisFromDirectionPicksItsReferenceAxis) {
  // The length 2 is divided out. The reference axis here is x: I = z cross x = y, then J = z cross
  // y = -x.
  Util::CMatrix34 m = FXLIB::makeBasisFromDirection(Util::CVector(0, 0, 2));
  expectNear(m.getK(), 0, 0, 1);
  expectNear(m.getI(), 0, 1, 0);
  expectNear(m.getJ(), -1, 0, 0);
  expectNear(m.getTrans(), 0, 0, 0);
  // Along x the reference axis is y: I = x cross y = z.
  m = FXLIB::makeBasisFromDirection(Util::CVector(1, 0, 0));
  expectNear(m.getI(), 0, 0, 1);
  expectNear(m.getJ(), 0, -1, 0);
  // The plane basis and the other names give the same frame.
  FXLIB::CPlaneBasis basis(Util::CVector(0, 0, 1));
  expectNear(basis.X, 0, 1, 0);
  expectNear(basis.Y, -1, 0, 0);
  Util::CMatrix34 same;
  FXLIB::makeRotationFromNormal(Util::CVector(0, 3, 4), same);
  EXPECT_EQ(same, FXLIB::makeBasisFromDirection(Util::CVector(0, 3, 4)));
  // A zero direction gives zero axes, not NaN.
  m = FXLIB::makeBasisFromDirection(Util::CVector());
  expectNear(m.getI(), 0, 0, 0);
}

}  // namespace

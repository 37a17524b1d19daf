// What a read lets go of stays gone, and no pointer it hands over names a freed object: an
// object a plain owner took over from links stays with that owner while a link of the read
// names it; a retired field read with discardPtr is deleted with its parts when the read ends,
// and no later id names them; and what the writer writes, the reader reads.
// The sanitized build runs the same cases and sees any use after free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/fuzz/util/stream/group.h"
#include "util/base/smart_ptr.h"
#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
class CAlive;

// Live instances of T, by their CAlive part.
template <class T>
std::set<const CAlive<T>*>& aliveOf() {
  static std::set<const CAlive<T>*> objects;
  return objects;
}

template <class T>
class CAlive {
 public:
  CAlive() { aliveOf<T>().insert(this); }
  CAlive(const CAlive&) = delete;
  CAlive& operator=(const CAlive&) = delete;
  ~CAlive() { aliveOf<T>().erase(this); }
};

// The object a link names first: counted or not.
class CCountedPart : public CRefCounter, public IStreamable, public CAlive<CCountedPart> {
 public:
  static constexpr const char* ClassName = "CLifetimeCountedPart";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 7;
};

// An uncounted part that owns a part of its own through a plain pointer.
class CPlainPart : public IStreamable, public CAlive<CPlainPart> {
 public:
  static constexpr const char* ClassName = "CLifetimePlainPart";
  ~CPlainPart() override { delete sub; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    stream.serialPtr(sub);
    stream.serial(value);
  }
  CPlainPart* sub = nullptr;
  uint32_t value = 7;
};

// Holds its part as its class asks: a counted one through a counted pointer, an uncounted one
// through a plain pointer that owns it and deletes it.
template <class TPart>
class CPlainOwner : public CRefCounter, public IStreamable, public CAlive<CPlainOwner<TPart>> {
 public:
  static constexpr const char* ClassName = "CLifetimePlainOwner";
  ~CPlainOwner() override {
    if constexpr (!isCounted<TPart>) delete owned;
  }
  void getClassName(std::string& name) const override {
    name = std::string(ClassName) + TPart::ClassName;
  }
  void serial(IMStream& stream) override { stream.serialPtr(owned); }
  TPart* part() const { return &*owned; }
  std::conditional_t<isCounted<TPart>, CSmartPtr<TPart>, TPart*> owned{};
};

// Names a part through a link, then reads a plain owner of it into a local and lets it go (a
// field a later version no longer keeps).
template <class TPart>
class CLinkThenOwner : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeLinkThenOwner";
  void getClassName(std::string& name) const override {
    name = std::string(ClassName) + TPart::ClassName;
  }
  void serial(IMStream& stream) override {
    stream.serialLinkPtr(link);
    CSmartPtr<CPlainOwner<TPart>> dropped = stream.isReading() ? nullptr : retired;
    stream.serialPtr(dropped);
  }
  TPart* link = nullptr;
  CSmartPtr<CPlainOwner<TPart>> retired;
};

// Names a part through a link.
template <class TPart>
class CNamer : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeNamer";
  void getClassName(std::string& name) const override {
    name = std::string(ClassName) + TPart::ClassName;
  }
  void serial(IMStream& stream) override { stream.serialLinkPtr(named); }
  TPart* named = nullptr;
};

template <class T>
void registerNamed() {
  std::string name;
  T().getClassName(name);
  registerClass(name, &createInstanceOf<T>);
}

template <class TPart>
class StreamLinkThenOwnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerNamed<TPart>();
    registerNamed<CPlainOwner<TPart>>();
    registerNamed<CLinkThenOwner<TPart>>();
    registerNamed<CNamer<TPart>>();
  }
};
using TParts = ::testing::Types<CCountedPart, CPlainPart>;
TYPED_TEST_SUITE(StreamLinkThenOwnerTest, TParts);

// The record let go of the part's owner, but its own link names the part: the part stays, owned
// by nothing, rather than leave the link naming a freed part, and the second root of the same
// stream reads the part too. An uncounted part stays with its owner, which would delete it.
TYPED_TEST(StreamLinkThenOwnerTest, ALinkOfTheReadKeepsThePart) {
  Bytes bytes;
  {
    CSmartPtr<CLinkThenOwner<TypeParam>> first = new CLinkThenOwner<TypeParam>;
    CSmartPtr<CNamer<TypeParam>> second = new CNamer<TypeParam>;
    first->retired = new CPlainOwner<TypeParam>;
    first->retired->owned = new TypeParam;
    first->link = second->named = first->retired->part();
    CMemoryStream out(true);
    out.serialPtr(first);
    out.serialPtr(second);
    bytes = out.getBuffer();
  }
  ASSERT_TRUE(aliveOf<TypeParam>().empty());

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CLinkThenOwner<TypeParam>> first;
  in.serialPtr(first);
  ASSERT_EQ(aliveOf<TypeParam>().size(), 1u);
  EXPECT_TRUE(aliveOf<TypeParam>().count(first->link)) << "the link names a freed part";
  CSmartPtr<CNamer<TypeParam>> second;
  in.serialPtr(second);
  EXPECT_EQ(second->named, first->link);
  if constexpr (isCounted<TypeParam>) {
    EXPECT_TRUE(aliveOf<CPlainOwner<TypeParam>>().empty()) << "the dropped owner stayed";
    EXPECT_EQ(first->link->getRefCount(), 0);
    delete first->link;
  } else {
    ASSERT_EQ(aliveOf<CPlainOwner<TypeParam>>().size(), 1u);
    auto* owner = static_cast<CPlainOwner<TypeParam>*>(
        const_cast<CAlive<CPlainOwner<TypeParam>>*>(*aliveOf<CPlainOwner<TypeParam>>().begin()));
    EXPECT_EQ(owner->owned, first->link);
    EXPECT_EQ(owner->getRefCount(), 0);
    delete owner;
  }
  EXPECT_TRUE(aliveOf<TypeParam>().empty());
}

// Version 1 kept a part it no longer keeps: version 2 reads it with discardPtr. The last
// pointer (a link) names one of the parts it keeps.
class CUpgraded : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeUpgraded";
  ~CUpgraded() override {
    delete retired;
    delete kept;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    if (version < 2) {
      if (stream.isReading())
        stream.discardPtr<CPlainPart>();
      else
        stream.serialPtr(retired);
    }
    stream.serialPtr(kept);
    stream.serialLinkPtr(later);
  }
  CPlainPart* retired = nullptr;  // written by version 1 only
  CPlainPart* kept = nullptr;
  CPlainPart* later = nullptr;
};

struct CChangedId {
  uint64_t id;
  const char* names;
  const char* refusal;  // a text the read is refused with, or null when it reads
  bool keepsRetired;    // the link names the retired part or its sub-part, which then stay
};

class StreamRetiredFieldTest : public ::testing::TestWithParam<CChangedId> {
 protected:
  static void SetUpTestSuite() {
    registerNamed<CPlainPart>();
    registerNamed<CUpgraded>();
  }
};

// Written ids: 1 the root, 2 the retired part, 3 its sub-part, 4 the kept part, 5 its
// sub-part. The stream ends with the link's id, which is changed to each. A link that names
// what the record discarded keeps it, and what it was made in, alive: nothing owns them then.
TEST_P(StreamRetiredFieldTest, ALaterIdNeverNamesAFreedPart) {
  Bytes bytes;
  {
    CSmartPtr<CUpgraded> root = new CUpgraded;
    root->retired = new CPlainPart;
    root->retired->sub = new CPlainPart;
    root->kept = new CPlainPart;
    root->kept->sub = root->later = new CPlainPart;
    CMemoryStream out(true);
    out.serialPtr(root);
    bytes = out.getBuffer();
  }
  ASSERT_TRUE(aliveOf<CPlainPart>().empty());
  // Small ids take one byte.
  ASSERT_EQ(bytes.back(), 5u);
  const CChangedId& changed = GetParam();
  ASSERT_LT(changed.id, 0x80u);
  bytes.back() = uint8_t(changed.id);

  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CUpgraded> root;
  try {
    in.serialPtr(root);
  } catch (const EStreamFormatException& e) {
    ASSERT_NE(changed.refusal, nullptr) << e.what();
    EXPECT_NE(std::string(e.what()).find(changed.refusal), std::string::npos) << e.what();
    EXPECT_TRUE(aliveOf<CPlainPart>().empty());
    return;
  }
  ASSERT_EQ(changed.refusal, nullptr) << "read whole";
  ASSERT_NE(root->kept, nullptr);
  EXPECT_TRUE(aliveOf<CPlainPart>().count(root->later));
  if (!changed.keepsRetired) {
    EXPECT_EQ(aliveOf<CPlainPart>().size(), 2u) << "the retired part and its sub-part went";
    EXPECT_EQ(root->later, changed.id == 4 ? root->kept : root->kept->sub);
    return;
  }
  ASSERT_EQ(aliveOf<CPlainPart>().size(), 4u);
  const CPlainPart* retired = root->later;
  if (changed.id == 3)
    for (const CAlive<CPlainPart>* alive : aliveOf<CPlainPart>())
      if (static_cast<const CPlainPart*>(alive)->sub == root->later)
        retired = static_cast<const CPlainPart*>(alive);
  ASSERT_NE(retired, root->kept);
  EXPECT_EQ(retired->sub != nullptr, true);
  delete retired;
}

INSTANTIATE_TEST_SUITE_P(Ids, StreamRetiredFieldTest,
                         ::testing::Values(CChangedId{1, "the root", "is not a", false},
                                           CChangedId{2, "the retired part", nullptr, true},
                                           CChangedId{3, "its sub-part", nullptr, true},
                                           CChangedId{4, "the kept part", nullptr, false},
                                           CChangedId{5, "its sub-part", nullptr, false}),
                         [](const ::testing::TestParamInfo<CChangedId>& param) {
                           return "Id" + std::to_string(param.param.id);
                         });

// Version 1 owned a part that version 2 no longer keeps, and linked it. Reading the retired
// field with discardPtr keeps the part for the link, owned by nothing; reading it into a local
// and deleting it there leaves the link nothing to name: the file is refused with a message
// naming the part's class, rather than handing over a link to a freed part.
class CRetiredByHand : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeRetiredByHand";
  static inline bool byHand = false;
  ~CRetiredByHand() override { delete retired; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    if (version < 2) {
      if (!stream.isReading()) {
        stream.serialPtr(retired);
      } else if (byHand) {
        CPlainPart* dropped = nullptr;
        stream.serialPtr(dropped);
        delete dropped;
      } else {
        stream.discardPtr<CPlainPart>();
      }
    }
    stream.serialLinkPtr(link);
  }
  CPlainPart* retired = nullptr;  // written by version 1 only
  CPlainPart* link = nullptr;
};

TEST(StreamRetiredByHandTest, ADeletedRetiredFieldALinkNamesIsRefusedNamingItsClass) {
  registerNamed<CPlainPart>();
  registerNamed<CRetiredByHand>();
  Bytes bytes;
  {
    CSmartPtr<CRetiredByHand> root = new CRetiredByHand;
    root->retired = root->link = new CPlainPart;
    CMemoryStream out(true);
    out.serialPtr(root);
    bytes = out.getBuffer();
  }
  for (const bool byHand : {false, true}) {
    CRetiredByHand::byHand = byHand;
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CRetiredByHand> root;
    if (!byHand) {
      in.serialPtr(root);
      ASSERT_NE(root.get(), nullptr);
      ASSERT_EQ(aliveOf<CPlainPart>().size(), 1u);
      EXPECT_TRUE(aliveOf<CPlainPart>().count(root->link));
      delete root->link;  // owned by nothing
      continue;
    }
    try {
      in.serialPtr(root);
      ADD_FAILURE() << "read";
    } catch (const EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("CPlainPart that no longer exists"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(aliveOf<CPlainPart>().empty());
  }
}

// A retired counted field goes the same way; outside any record, discarding reads the object
// and lets it go at once.
TEST(StreamDiscardTest, OutsideARecordTheObjectGoesAtOnceAndItsIdsWithIt) {
  registerNamed<CPlainPart>();
  registerNamed<CCountedPart>();
  Bytes bytes;
  {
    CSmartPtr<CCountedPart> counted = new CCountedPart;
    auto* plain = new CPlainPart;
    plain->sub = new CPlainPart;
    CMemoryStream out(true);
    out.serialPtr(counted);
    out.serialPtr(plain);
    CPlainPart* sub = plain->sub;
    out.serialLinkPtr(sub);
    delete plain;
    bytes = out.getBuffer();
  }
  CMemoryStream in(false);
  in.setBuffer(bytes);
  in.discardPtr<CCountedPart>();
  EXPECT_TRUE(aliveOf<CCountedPart>().empty());
  in.discardPtr<CPlainPart>();
  EXPECT_TRUE(aliveOf<CPlainPart>().empty());
  CPlainPart* sub = nullptr;
  EXPECT_THROW(in.serialLinkPtr(sub), EStreamFormatException);

  CMemoryStream out(true);
  EXPECT_THROW(out.discardPtr<CPlainPart>(), std::logic_error);
}

// An uncounted whole whose plain-owned part links back to it: the link of a part keeps nothing
// of the whole it belongs to, so a retired whole goes with its part when the read ends.
class CBackPart : public IStreamable, public CAlive<CBackPart> {
 public:
  static constexpr const char* ClassName = "CLifetimeBackPart";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override;
  class CWhole* whole = nullptr;
};

class CWhole : public IStreamable, public CAlive<CWhole> {
 public:
  static constexpr const char* ClassName = "CLifetimeWhole";
  ~CWhole() override { delete part; }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(part); }
  CBackPart* part = nullptr;
};

void CBackPart::serial(IMStream& stream) { stream.serialLinkPtr(whole); }

// Version 1 owned a whole that version 2 no longer keeps. The whole it keeps is read first, so
// that the retired one's record lies within the read, not at its start.
class CRetiresWhole : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeRetiresWhole";
  ~CRetiresWhole() override {
    delete retired;
    delete kept;
  }
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override {
    const uint32_t version = stream.serialVersion(stream.isReading() ? 2 : 1);
    stream.serialPtr(kept);
    if (version >= 2) return;
    if (stream.isReading())
      stream.discardPtr<CWhole>();
    else
      stream.serialPtr(retired);
  }
  CWhole* retired = nullptr;  // written by version 1 only
  CWhole* kept = nullptr;
};

TEST(StreamDiscardTest, ARetiredWholeGoesWithThePartThatLinksBackToIt) {
  registerNamed<CBackPart>();
  registerNamed<CWhole>();
  registerNamed<CRetiresWhole>();
  Bytes bytes;
  {
    CSmartPtr<CRetiresWhole> root = new CRetiresWhole;
    for (CWhole** whole : {&root->kept, &root->retired}) {
      *whole = new CWhole;
      (*whole)->part = new CBackPart;
      (*whole)->part->whole = *whole;
    }
    CMemoryStream out(true);
    out.serialPtr(root);
    bytes = out.getBuffer();
  }
  ASSERT_TRUE(aliveOf<CWhole>().empty());
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CRetiresWhole> root;
  in.serialPtr(root);
  ASSERT_NE(root->kept, nullptr);
  EXPECT_EQ(root->kept->part->whole, root->kept);
  EXPECT_EQ(aliveOf<CWhole>().size(), 1u) << "the retired whole went with its part";
  EXPECT_EQ(aliveOf<CBackPart>().size(), 1u);
}

// A group that holds itself keeps itself alive: the writer refuses it, and a stream whose
// subgroup id names the group whose record encloses it is refused, freeing what it made.
TEST(StreamCycleTest, AGroupHoldingItselfIsRefused) {
  CStreamGroup::registerClasses();
  Bytes bytes;
  {
    CSmartPtr<CStreamChild> child = new CStreamChild;
    CSmartPtr<CStreamGroup> group = new CStreamGroup;
    group->subgroup = group;
    child->group = group.get();
    CMemoryStream refused(true);
    EXPECT_THROW(refused.serialPtr(child), std::invalid_argument);
    group->subgroup = nullptr;
    CMemoryStream out(true);
    out.serialPtr(child);
    bytes = out.getBuffer();
    child->group = nullptr;
  }
  ASSERT_TRUE(CStreamGroup::alive().empty());
  // The group's subgroup id (one byte) comes before its value and the child's: ids 1 the child,
  // 2 the group.
  const size_t subgroup = bytes.size() - 4 - 4 - 1;
  ASSERT_EQ(bytes[subgroup], 0u);
  bytes[subgroup] = 2;
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CStreamChild> child;
  EXPECT_THROW(in.serialPtr(child), EStreamFormatException);
  EXPECT_TRUE(CStreamGroup::alive().empty());
  EXPECT_TRUE(CStreamChild::alive().empty());
}

// A list written head first: each node first seen inside the record of the one before.
class CListNode : public CRefCounter, public IStreamable {
 public:
  static constexpr const char* ClassName = "CLifetimeListNode";
  void getClassName(std::string& name) const override { name = ClassName; }
  void serial(IMStream& stream) override { stream.serialPtr(next); }
  CSmartPtr<CListNode> next;
};

CSmartPtr<CListNode> makeList(uint32_t length) {
  CSmartPtr<CListNode> head;
  for (uint32_t i = 0; i < length; ++i) {
    CSmartPtr<CListNode> node = new CListNode;
    node->next = head;
    head = node;
  }
  return head;
}

uint32_t lengthOf(const CSmartPtr<CListNode>& head) {
  uint32_t length = 0;
  for (const CListNode* node = head.get(); node; node = node->next.get()) ++length;
  return length;
}

class StreamNestingTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  static void SetUpTestSuite() { registerNamed<CListNode>(); }
};

// Up to the limit the list is written and read back whole; past it the writer refuses before
// it writes the node the reader would refuse.
TEST_P(StreamNestingTest, WhatTheWriterWritesTheReaderReads) {
  const uint32_t length = GetParam();
  const CSmartPtr<CListNode> list = makeList(length);
  CMemoryStream out(true);
  CSmartPtr<CListNode> head = list;
  if (length > IMStream::MaxPointerDepth) {
    try {
      out.serialPtr(head);
      FAIL() << "a list nested past what the reader reads was written";
    } catch (const std::length_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot be read back"), std::string::npos);
    }
    return;
  }
  out.serialPtr(head);
  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CListNode> read;
  in.serialPtr(read);
  EXPECT_EQ(lengthOf(read), length);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StreamNestingTest,
                         ::testing::Values(IMStream::MaxPointerDepth - 1, IMStream::MaxPointerDepth,
                                           IMStream::MaxPointerDepth + 1, 5000u));

}  // namespace

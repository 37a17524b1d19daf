// An address stands for one object for as long as a stream may name it. Objects die on other
// threads between the records of one stream, new objects are made where freed ones were, and
// record formats enter objects under ids of their own: the graph read back is the graph written,
// or the writer refuses, naming the class. The sanitized build runs the same cases and sees any
// use after free.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/stream/memory_stream.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

using Bytes = std::vector<uint8_t>;

// Hands out the block freed last first, on any thread: an object made after another of its
// class died takes its address.
class CLastFreedFirst {
 public:
  static constexpr size_t BlockSize = 128;
  void* take(size_t size) {
    if (size > BlockSize) throw std::bad_alloc();
    const std::lock_guard<std::mutex> guard(lock);
    if (freed.empty()) {
      blocks.emplace_back(new std::max_align_t[BlockSize / sizeof(std::max_align_t)]);
      return blocks.back().get();
    }
    void* block = freed.back();
    freed.pop_back();
    return block;
  }
  void give(void* block) {
    const std::lock_guard<std::mutex> guard(lock);
    freed.push_back(block);
  }

 private:
  std::mutex lock;
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks;
  std::vector<void*> freed;
};

template <class T>
class CPooled {
 public:
  static void* operator new(size_t size) { return pool().take(size); }
  static void operator delete(void* block) { pool().give(block); }
  static CLastFreedFirst& pool() {
    static CLastFreedFirst made;
    return made;
  }
};

// Objects alive of one class.
template <class T>
struct CCounting {
  static inline int alive = 0;
  CCounting() { ++alive; }
  CCounting(const CCounting&) = delete;
  CCounting& operator=(const CCounting&) = delete;
  ~CCounting() { --alive; }
};

// A counted thing, and an uncounted one that tells its death.
class CThing : public CRefCounter,
               public IStreamable,
               public CPooled<CThing>,
               public CCounting<CThing> {
 public:
  void getClassName(std::string& name) const override { name = "CAddressThing"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CLoose : public IStreamable, public CPooled<CLoose>, public CCounting<CLoose> {
 public:
  void getClassName(std::string& name) const override { name = "CAddressLoose"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

// A part that tells no death, read as a T.
struct CSilent : CPooled<CSilent>, CCounting<CSilent> {
  void serial(IMStream& stream) { stream.serial(value); }
  uint32_t value = 0;
};

// Holds a thing, owns a loose one and a silent one, and links any of the three. Each pointer is
// written in the order its record was given.
class CHolder : public CRefCounter, public IStreamable, public CCounting<CHolder> {
 public:
  enum EField : uint8_t { Thing, OwnedLoose, OwnedSilent, LinkedThing, LinkedLoose, LinkedSilent };
  ~CHolder() override {
    delete loose;
    delete silent;
  }
  void getClassName(std::string& name) const override { name = "CAddressHolder"; }
  void serial(IMStream& stream) override {
    uint32_t fields = uint32_t(order.size());
    stream.serial(fields);
    stream.checkCount(fields, 1);
    if (stream.isReading()) order.assign(fields, Thing);
    for (EField& field : order) {
      stream.serialEnum(field);
      serialField(stream, field);
    }
  }
  std::vector<EField> order;
  CSmartPtr<CThing> thing;
  CLoose* loose = nullptr;
  CSilent* silent = nullptr;
  CThing* thingLink = nullptr;
  CLoose* looseLink = nullptr;
  CSilent* silentLink = nullptr;

 private:
  void serialField(IMStream& stream, EField field) {
    switch (field) {
      case Thing:
        return stream.serialPtr(thing);
      case OwnedLoose:
        return stream.serialPtr(loose);
      case OwnedSilent:
        return stream.serialFixedPtr(silent);
      case LinkedThing:
        return stream.serialLinkPtr(thingLink);
      case LinkedLoose:
        return stream.serialLinkPtr(looseLink);
      case LinkedSilent:
        return stream.serialFixedLinkPtr(silentLink);
    }
    throw EStreamFormatException("a damaged field");
  }
};

class StreamAddressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerClass("CAddressThing", &createInstanceOf<CThing>);
    registerClass("CAddressLoose", &createInstanceOf<CLoose>);
    registerClass("CAddressHolder", &createInstanceOf<CHolder>);
  }
  void TearDown() override {
    EXPECT_EQ(CCounting<CThing>::alive, 0);
    EXPECT_EQ(CCounting<CLoose>::alive, 0);
    EXPECT_EQ(CCounting<CSilent>::alive, 0);
    EXPECT_EQ(CCounting<CHolder>::alive, 0);
  }

  static CSmartPtr<CHolder> holder(std::vector<CHolder::EField> order) {
    CSmartPtr<CHolder> made = new CHolder;
    made->order = std::move(order);
    return made;
  }
};

// The second record names, by a link, what the first one's object held or owned; a worker thread
// lets go of that object between the records. The second is refused, and names nothing freed.
struct CDiedElsewhere {
  const char* name;
  CHolder::EField first, second;
};

class StreamDiedElsewhereTest : public StreamAddressTest,
                                public ::testing::WithParamInterface<CDiedElsewhere> {};

TEST_P(StreamDiedElsewhereTest, AReadNamingAnObjectThatDiedOnAnotherThreadIsRefused) {
  const CDiedElsewhere& shape = GetParam();
  Bytes bytes;
  {
    CSmartPtr<CHolder> first = holder({shape.first}), second = holder({shape.second});
    first->thing = new CThing;
    first->loose = new CLoose;
    second->thingLink = first->thing;
    second->looseLink = first->loose;
    CMemoryStream out(true);
    out.serialPtr(first);
    out.serialPtr(second);
    bytes = out.getBuffer();
  }
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CHolder> first, second;
  in.serialPtr(first);
  ASSERT_TRUE(first);
  std::thread([&first] { first = nullptr; }).join();
  try {
    in.serialPtr(second);
    ADD_FAILURE() << "a record named an object that died on another thread";
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("that no longer exists"), std::string::npos) << e.what();
  }
  EXPECT_EQ(second.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamDiedElsewhereTest,
    ::testing::Values(CDiedElsewhere{"Counted", CHolder::Thing, CHolder::LinkedThing},
                      CDiedElsewhere{"Uncounted", CHolder::OwnedLoose, CHolder::LinkedLoose}),
    [](const ::testing::TestParamInfo<CDiedElsewhere>& param) { return param.param.name; });

// A worker thread lets go of what the first record wrote, and a new object of the same class is
// written by the second: a counted one the writer holds until it ends, so nothing takes its
// address; an uncounted one dies, the writer sees it die on the worker, and the new one at its
// address is written whole.
TEST_F(StreamAddressTest, WhatDiesOnAnotherThreadBetweenWritesIsNotTakenForANewObject) {
  for (const CHolder::EField field : {CHolder::Thing, CHolder::OwnedLoose}) {
    const bool counted = field == CHolder::Thing;
    SCOPED_TRACE(counted ? "counted" : "uncounted");
    CMemoryStream out(true);
    CSmartPtr<CHolder> first = holder({field}), second = holder({field});
    if (counted) {
      first->thing = new CThing;
      first->thing->value = 1;
    } else {
      first->loose = new CLoose;
      first->loose->value = 1;
    }
    out.serialPtr(first);
    const void* freed =
        counted ? static_cast<void*>(first->thing.get()) : static_cast<void*>(first->loose);
    std::thread([&first, counted] {
      if (counted) {
        first->thing = nullptr;
      } else {
        delete first->loose;
        first->loose = nullptr;
      }
    }).join();
    EXPECT_EQ(CCounting<CThing>::alive, counted ? 1 : 0)
        << "the writer holds what it wrote until it ends";
    if (counted) {
      second->thing = new CThing;
      second->thing->value = 2;
    } else {
      second->loose = new CLoose;
      second->loose->value = 2;
      EXPECT_EQ(static_cast<void*>(second->loose), freed) << "the pool gave another block";
    }
    out.serialPtr(second);
    const Bytes bytes = out.getBuffer();
    out.reset(true);
    first = second = nullptr;
    EXPECT_EQ(CCounting<CThing>::alive, 0);

    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CHolder> read[2];
    for (CSmartPtr<CHolder>& one : read) in.serialPtr(one);
    ASSERT_TRUE(read[0] && read[1]);
    if (counted) {
      ASSERT_TRUE(read[0]->thing && read[1]->thing);
      EXPECT_NE(read[0]->thing, read[1]->thing);
      EXPECT_EQ(read[1]->thing->value, 2u);
    } else {
      ASSERT_TRUE(read[0]->loose && read[1]->loose);
      EXPECT_NE(read[0]->loose, read[1]->loose);
      EXPECT_EQ(read[1]->loose->value, 2u);
    }
  }
}

// Parts made for the write, each freed once written, all at one address. Parts that tell their
// death are each written whole; parts that tell none cannot be told from one part with a second
// owner: the writer refuses, naming the class and both.
class CLodMesh : public CRefCounter, public IStreamable, public CCounting<CLodMesh> {
 public:
  void getClassName(std::string& name) const override { name = "CAddressLodMesh"; }
  void serial(IMStream& stream) override {
    stream.serial(silent);
    uint32_t stored = uint32_t(levels.size());
    stream.serial(stored);
    stream.checkCount(stored, 1);
    if (stream.isReading()) levels.assign(stored, 0);
    for (uint32_t& level : levels)
      level = silent ? transfer<CSilent>(stream, level) : transfer<CLoose>(stream, level);
  }
  bool silent = false;
  std::vector<uint32_t> levels;

 private:
  template <class TPart>
  static uint32_t transfer(IMStream& stream, uint32_t level) {
    std::unique_ptr<TPart> part(stream.isReading() ? nullptr : new TPart);
    if (part) part->value = level;
    TPart* transferred = part.get();
    if constexpr (std::is_base_of_v<IStreamable, TPart>)
      stream.serialPtr(transferred);
    else
      stream.serialFixedPtr(transferred);
    if (stream.isReading()) part.reset(transferred);
    return part ? part->value : 0;
  }
};

TEST_F(StreamAddressTest, PartsMadeForTheWriteAtOneAddressAreWrittenWholeOrRefusedByName) {
  registerClass("CAddressLodMesh", &createInstanceOf<CLodMesh>);
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "parts that tell no death" : "parts that tell their death");
    CSmartPtr<CLodMesh> mesh = new CLodMesh;
    mesh->silent = silent;
    mesh->levels = {10, 20, 30};
    CMemoryStream out(true);
    if (silent) {
      try {
        out.serialPtr(mesh);
        ADD_FAILURE() << "parts at one address written as one";
      } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("CSilent"), std::string::npos) << text;
        EXPECT_NE(text.find("second owner"), std::string::npos) << text;
        EXPECT_NE(text.find("where the record's own was freed"), std::string::npos) << text;
      }
      continue;
    }
    out.serialPtr(mesh);
    CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    CSmartPtr<CLodMesh> read;
    in.serialPtr(read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->levels, mesh->levels);
  }
  EXPECT_EQ(CCounting<CLodMesh>::alive, 0);
}

// The first record owns a part that tells no death, which is freed; the second makes a new one at
// its address and names it. A link and an owner in the second record name a new object, which
// is written whole in either order; a link alone cannot be told from a link to the freed one.
struct CAfterFreed {
  const char* name;
  std::vector<CHolder::EField> order;
  bool refused;
};

class StreamAfterFreedTest : public StreamAddressTest,
                             public ::testing::WithParamInterface<CAfterFreed> {};

TEST_P(StreamAfterFreedTest, ANewPartAtTheAddressOfOneAnEarlierRecordWroteIsAnObjectOfItsOwn) {
  CMemoryStream out(true);
  CSmartPtr<CHolder> first = holder({CHolder::OwnedSilent});
  first->silent = new CSilent;
  first->silent->value = 1;
  out.serialPtr(first);
  const void* freed = first->silent;
  delete first->silent;
  first->silent = nullptr;
  CSmartPtr<CHolder> second = holder(GetParam().order);
  auto* part = new CSilent;
  part->value = 2;
  ASSERT_EQ(static_cast<void*>(part), freed) << "the pool gave another block";
  second->silentLink = part;
  for (const CHolder::EField field : GetParam().order)
    if (field == CHolder::OwnedSilent) second->silent = part;
  if (GetParam().refused) {
    try {
      out.serialPtr(second);
      ADD_FAILURE() << "a link to a part at a freed part's address was written";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("CSilent"), std::string::npos) << text;
      EXPECT_NE(text.find("either the object that record wrote"), std::string::npos) << text;
      EXPECT_NE(text.find("or a new one made at its address"), std::string::npos) << text;
    }
    delete part;
    return;
  }
  out.serialPtr(second);
  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CHolder> read[2];
  for (CSmartPtr<CHolder>& one : read) in.serialPtr(one);
  ASSERT_TRUE(read[0] && read[1]);
  ASSERT_TRUE(read[0]->silent && read[1]->silent);
  EXPECT_EQ(read[0]->silent->value, 1u);
  EXPECT_EQ(read[1]->silent->value, 2u);
  EXPECT_EQ(read[1]->silentLink, read[1]->silent);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StreamAfterFreedTest,
    ::testing::Values(
        CAfterFreed{"LinkThenOwner", {CHolder::LinkedSilent, CHolder::OwnedSilent}, false},
        CAfterFreed{"OwnerThenLink", {CHolder::OwnedSilent, CHolder::LinkedSilent}, false},
        CAfterFreed{"LinkAlone", {CHolder::LinkedSilent}, true}),
    [](const ::testing::TestParamInfo<CAfterFreed>& param) { return param.param.name; });

// A record format that enters the things it keeps under ids of its own, then holds a new thing
// through a counted pointer and links one of those it entered.
class CCatalogue : public CRefCounter, public IStreamable, public CCounting<CCatalogue> {
 public:
  void getClassName(std::string& name) const override { name = "CAddressCatalogue"; }
  void serial(IMStream& stream) override {
    stream.serial(firstId);
    stream.serial(pointerFirst);
    stream.serial(repeatsId);
    if (pointerFirst) stream.serialPtr(held);
    for (uint32_t i = 0; i < 3; ++i) {
      uint64_t id = repeatsId ? firstId : firstId + i;
      stream.serialId(id);
      if (stream.isReading()) {
        entered[i] = new CThing;
        stream.serial(entered[i]->value);
      } else {
        stream.serial(entered[i]->value);
      }
      if (enters) stream.addSharedObject(id, entered[i].get());
    }
    if (!pointerFirst) stream.serialPtr(held);
    stream.serialLinkPtr(linked);
  }
  uint64_t firstId = 1;
  bool pointerFirst = false;
  bool repeatsId = false;  // every thing under the first id
  bool enters = true;      // writing: false leaves the ids to the reader alone
  CSmartPtr<CThing> entered[3];
  CSmartPtr<CThing> held;
  CThing* linked = nullptr;
};

struct COwnIds {
  const char* name;
  uint64_t firstId;
  bool pointerFirst;
  uint32_t linked;      // the entered thing the link names
  const char* refusal;  // the writer's, when it refuses
};

class StreamOwnIdsTest : public StreamAddressTest, public ::testing::WithParamInterface<COwnIds> {
 protected:
  static void SetUpTestSuite() {
    StreamAddressTest::SetUpTestSuite();
    registerClass("CAddressCatalogue", &createInstanceOf<CCatalogue>);
  }
  void TearDown() override {
    StreamAddressTest::TearDown();
    EXPECT_EQ(CCounting<CCatalogue>::alive, 0);
  }

  static CSmartPtr<CCatalogue> catalogue() {
    CSmartPtr<CCatalogue> made = new CCatalogue;
    made->firstId = GetParam().firstId;
    made->pointerFirst = GetParam().pointerFirst;
    for (uint32_t i = 0; i < 3; ++i) {
      made->entered[i] = new CThing;
      made->entered[i]->value = 10 + i;
    }
    made->held = new CThing;
    made->held->value = 99;
    made->linked = made->entered[GetParam().linked].get();
    return made;
  }
};

TEST_P(StreamOwnIdsTest, AReadGivesTheObjectsWrittenOrTheWriterRefusesTheIdByClass) {
  CSmartPtr<CCatalogue> written = catalogue();
  CMemoryStream out(true);
  if (GetParam().refusal) {
    try {
      out.serialPtr(written);
      ADD_FAILURE() << "an id of the stream's own was entered for another object";
    } catch (const std::invalid_argument& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("CAddressThing"), std::string::npos) << text;
      EXPECT_NE(text.find(GetParam().refusal), std::string::npos) << text;
    }
    return;
  }
  out.serialPtr(written);
  CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CSmartPtr<CCatalogue> read;
  in.serialPtr(read);
  ASSERT_TRUE(read && read->held);
  EXPECT_EQ(read->held->value, 99u) << "the counted pointer came back as another object";
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(read->held, read->entered[i]);
  EXPECT_EQ(read->linked, read->entered[GetParam().linked].get()) << "the link came back as a copy";
  EXPECT_EQ(CCounting<CThing>::alive, 8) << "written and read: four each";
}

// The catalogue's own record takes the stream's id 1, and with its pointer first, the held thing
// id 2: a link to a thing entered under one of those would be read as the object that took it.
INSTANTIATE_TEST_SUITE_P(
    Ids, StreamOwnIdsTest,
    ::testing::Values(
        COwnIds{"SmallIdsBeforeThePointers", 1, false, 1, nullptr},
        COwnIds{"SmallIdsAfterThePointers", 1, true, 2, nullptr},
        COwnIds{"LargeIds", uint64_t(1) << 40, false, 1, nullptr},
        COwnIds{"LargeIdsAfterThePointers", uint64_t(1) << 40, true, 0, nullptr},
        COwnIds{"ALinkUnderAnIdTheStreamGaveItsRecord", 1, false, 0, "an id the stream gave"},
        COwnIds{"ALinkUnderAnIdTheStreamGaveItsPointer", 1, true, 1, "an id the stream gave"}),
    [](const ::testing::TestParamInfo<COwnIds>& param) { return param.param.name; });

// A damaged stream that enters two things under one id of the record format's: the read is
// refused, and leaves nothing it made.
TEST_F(StreamAddressTest, AReadRefusesTwoObjectsEnteredUnderOneId) {
  registerClass("CAddressCatalogue", &createInstanceOf<CCatalogue>);
  Bytes bytes;
  {
    CSmartPtr<CCatalogue> written = new CCatalogue;
    written->enters = false;
    written->repeatsId = true;
    for (CSmartPtr<CThing>& thing : written->entered) thing = new CThing;
    written->held = new CThing;
    CMemoryStream out(true);
    out.serialPtr(written);
    bytes = out.getBuffer();
  }
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CSmartPtr<CCatalogue> read;
  try {
    in.serialPtr(read);
    ADD_FAILURE() << "an id was entered for two objects";
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("names two objects"), std::string::npos) << e.what();
  }
  EXPECT_EQ(CCounting<CCatalogue>::alive, 0);
}

}  // namespace

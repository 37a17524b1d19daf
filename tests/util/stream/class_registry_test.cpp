#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "util/base/class_registry.h"
#include "util/stream/memory_stream.h"
#include "util/base/smart_ptr.h"
#include "tests/util/stream/stream_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A counted, shared, polymorphic object like a texture; counts its live instances.
class CSharedThing : public Util::CRefCounter, public Util::IStreamable {
 public:
  static int live;
  CSharedThing() { ++live; }
  ~CSharedThing() override { --live; }
  void getClassName(std::string& name) const override { name = "TestSharedThing"; }
  void serial(Util::IMStream& s) override {
    s.serialTag(Util::makeTag("thng"));
    s.serial(value);
    s.serialPtr(other);
  }
  uint32_t value = 0;
  Util::CSmartPtr<CSharedThing> other;  // may point back at this object
};
int CSharedThing::live = 0;

// A registered class of another kind.
class CUnrelated : public Util::IStreamable {
 public:
  static int live;
  CUnrelated() { ++live; }
  ~CUnrelated() override { --live; }
  void getClassName(std::string& name) const override { name = "TestUnrelated"; }
};
int CUnrelated::live = 0;

// A record that holds two shared objects.
struct CHolder {
  Util::CSmartPtr<CSharedThing> first, second;
  void serial(Util::IMStream& s) {
    s.serialPtr(first);
    s.serialPtr(second);
  }
};

// A fixed-type object (no class name in the stream), like a shade-tree node, that links the
// next one.
struct CFixedNode {
  int32_t data = 0;
  CFixedNode* next = nullptr;
  void serial(Util::IMStream& s) {
    s.serial(data);
    s.serialFixedLinkPtr(next);
  }
};

class ClassRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Util::registerClass("TestSharedThing", &Util::createInstanceOf<CSharedThing>);
    Util::registerClass("TestUnrelated", &Util::createInstanceOf<CUnrelated>);
  }

  template <class T>
  Bytes write(T& record) {
    Util::CMemoryStream stream(true);
    stream.serialObject(record);
    return stream.getBuffer();
  }

  template <class T>
  void read(const Bytes& bytes, T& record) {
    Util::CMemoryStream stream(false);
    stream.setBuffer(bytes);
    stream.serialObject(record);
  }

  // Ids and class names as the compact form stores them.
  static void appendId(Bytes& bytes, uint64_t id) { StreamBytes::appendId(bytes, id); }
  static void appendClassName(Bytes& bytes, const std::string& name) {
    StreamBytes::appendClassName(bytes, name);
  }
  // The same in the wide form.
  static void appendWideId(Bytes& bytes, uint64_t id) {
    uint8_t raw[8];
    std::memcpy(raw, &id, 8);
    bytes.insert(bytes.end(), raw, raw + 8);
  }
  static void appendString(Bytes& bytes, const std::string& text) {
    uint32_t length = uint32_t(text.size());
    uint8_t raw[4];
    std::memcpy(raw, &length, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
};

TEST_F(ClassRegistryTest, NullPointerIsOneZeroByteOrEightInTheWideForm) {
  for (const auto format :
       {Util::IMStream::EPointerFormat::Compact, Util::IMStream::EPointerFormat::Wide}) {
    CHolder out;
    Util::CMemoryStream stream(true);
    stream.setPointerFormat(format);
    stream.serialObject(out);
    const Bytes bytes = stream.getBuffer();
    EXPECT_EQ(bytes, Bytes(format == Util::IMStream::EPointerFormat::Wide ? 16 : 2, 0));
    CHolder in;
    in.first = new CSharedThing;
    Util::CMemoryStream reader(false);
    reader.setPointerFormat(format);
    reader.setBuffer(bytes);
    reader.serialObject(in);
    EXPECT_EQ(in.first.get(), nullptr);
    EXPECT_EQ(CSharedThing::live, 0);
  }
}

TEST_F(ClassRegistryTest, SharedObjectIsWrittenOnceAndReadBackShared) {
  {
    CHolder out;
    out.first = new CSharedThing;
    out.first->value = 42;
    out.second = out.first;
    Bytes bytes = write(out);
    // id, the class named (0, length, name), tag, value, null "other", then the id alone.
    EXPECT_EQ(bytes.size(), 1 + 1 + 1 + 15 + 4 + 4 + 1 + 1u);

    CHolder in;
    read(bytes, in);
    ASSERT_NE(in.first.get(), nullptr);
    EXPECT_EQ(in.first.get(), in.second.get());
    EXPECT_EQ(in.first->value, 42u);
    EXPECT_EQ(in.first->getRefCount(), 2);
  }
  EXPECT_EQ(CSharedThing::live, 0);
}

// The wide form, of streams written before the compact one: 8-byte ids and the class name at
// each first sight. What it writes reads back the same, and so do its bytes made by hand.
TEST_F(ClassRegistryTest, TheWideFormReadsAsBefore) {
  {
    CHolder out;
    out.first = new CSharedThing;
    out.first->value = 42;
    out.second = new CSharedThing;
    out.second->other = out.first;
    Util::CMemoryStream stream(true);
    stream.setPointerFormat(Util::IMStream::EPointerFormat::Wide);
    stream.serialObject(out);
    const Bytes bytes = stream.getBuffer();
    // Each object: id, name, tag, value, its "other"; the second's other is the id alone.
    EXPECT_EQ(bytes.size(), 2 * (8 + 4 + 15 + 4 + 4) + 8 + 8u);
    Bytes byHand;
    appendWideId(byHand, 1);
    appendString(byHand, "TestSharedThing");
    byHand.insert(byHand.end(), {'g', 'n', 'h', 't', 42, 0, 0, 0});
    appendWideId(byHand, 0);
    appendWideId(byHand, 2);
    appendString(byHand, "TestSharedThing");
    byHand.insert(byHand.end(), {'g', 'n', 'h', 't', 0, 0, 0, 0});
    appendWideId(byHand, 1);
    EXPECT_EQ(bytes, byHand);

    CHolder in;
    Util::CMemoryStream reader(false);
    reader.setPointerFormat(Util::IMStream::EPointerFormat::Wide);
    reader.setBuffer(bytes);
    reader.serialObject(in);
    ASSERT_NE(in.first.get(), nullptr);
    ASSERT_NE(in.second.get(), nullptr);
    EXPECT_EQ(in.first->value, 42u);
    EXPECT_EQ(in.second->other.get(), in.first.get());
  }
  EXPECT_EQ(CSharedThing::live, 0);
}

// Each block written after a reset stands alone: objects written before are written again.
TEST_F(ClassRegistryTest, ResetForgetsObjectsWrittenBefore) {
  CHolder out;
  out.first = new CSharedThing;
  Util::CMemoryStream stream(true);
  stream.serialObject(out);
  const Bytes firstBlock = stream.getBuffer();
  stream.reset(true);
  stream.serialObject(out);
  EXPECT_EQ(stream.getBuffer(), firstBlock);
}

// A pointer back at the object whose record holds it is a link: it reads back pointing at the
// object itself. A counted one would keep the object alive by itself: the writer refuses it, and
// the reader refuses it in a stream that holds one.
TEST_F(ClassRegistryTest, SelfReferenceReadsBackPointingAtItselfThroughALink) {
  struct CSelf : Util::CRefCounter, Util::IStreamable {
    void getClassName(std::string& name) const override { name = "TestSelfLinked"; }
    void serial(Util::IMStream& s) override { s.serialLinkPtr(self); }
    CSelf* self = nullptr;
  };
  Util::registerClass("TestSelfLinked", [] { return new CSelf; });
  Util::CSmartPtr<CSelf> out = new CSelf;
  out->self = out.get();
  Util::CMemoryStream stream(true);
  stream.serialPtr(out);
  Util::CMemoryStream in(false);
  in.setBuffer(stream.getBuffer());
  Util::CSmartPtr<CSelf> self;
  in.serialPtr(self);
  ASSERT_NE(self.get(), nullptr);
  EXPECT_EQ(self->self, self.get());
  EXPECT_EQ(self->getRefCount(), 1);

  CHolder counted;
  counted.first = new CSharedThing;
  counted.first->other = counted.first.get();
  EXPECT_THROW(write(counted), std::invalid_argument);
  // The same bytes made by hand: id, name, tag, value, then the id again.
  Bytes bytes;
  appendId(bytes, 1);
  appendClassName(bytes, "TestSharedThing");
  bytes.insert(bytes.end(), {'g', 'n', 'h', 't', 0, 0, 0, 0});
  appendId(bytes, 1);
  appendId(bytes, 0);
  CHolder in2;
  try {
    read(bytes, in2);
    ADD_FAILURE() << "a counted pointer back at its own object was read";
  } catch (const Util::EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("a pointer back at an owner is a link"), std::string::npos)
        << e.what();
  }
  counted.first->other = nullptr;
  EXPECT_EQ(in2.first.get(), nullptr);
}

TEST_F(ClassRegistryTest, UnknownClassNameThrows) {
  Bytes bytes;
  appendId(bytes, 7);
  appendClassName(bytes, "NoSuchClass");
  Bytes wide;
  appendWideId(wide, 7);
  appendString(wide, "NoSuchClass");
  for (const Bytes* stored : {&bytes, &wide}) {
    CHolder in;
    try {
      Util::CMemoryStream stream(false);
      if (stored == &wide) stream.setPointerFormat(Util::IMStream::EPointerFormat::Wide);
      stream.setBuffer(*stored);
      stream.serialObject(in);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Unknow class :NoSuchClass");
    }
  }
  EXPECT_THROW(Util::createClassInstance("NoSuchClass"), std::runtime_error);
}

// A class is named once a stream: a number in place of a name is one the stream named before.
TEST_F(ClassRegistryTest, AClassNumberTheStreamNeverNamedIsRefused) {
  for (const uint8_t number : {1, 2, 0x7F}) {
    Bytes bytes;
    appendId(bytes, 1);
    appendClassName(bytes, "TestSharedThing");
    bytes.insert(bytes.end(), {'g', 'n', 'h', 't', 0, 0, 0, 0});
    appendId(bytes, 0);
    appendId(bytes, 2);
    bytes.push_back(number);
    bytes.insert(bytes.end(), {'g', 'n', 'h', 't', 0, 0, 0, 0, 0});
    CHolder in;
    if (number == 1) {
      read(bytes, in);
      ASSERT_NE(in.second.get(), nullptr);
      EXPECT_NE(in.first.get(), in.second.get());
      continue;
    }
    try {
      read(bytes, in);
      ADD_FAILURE() << "class number " << int(number) << " was read";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("class number " + std::to_string(number)),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(in.second.get(), nullptr);
  }
  EXPECT_EQ(CSharedThing::live, 0);
}

// Creates a fresh object from the second factory so the test can tell which one ran.
Util::IClassable* makeValued() {
  auto* thing = new CSharedThing;
  thing->value = 2;
  return thing;
}

TEST_F(ClassRegistryTest, SecondRegistrationReplacesTheFirst) {
  Util::registerClass("TestReplaced", &Util::createInstanceOf<CSharedThing>);
  Util::registerClass("TestReplaced", &makeValued);
  Util::CSmartPtr<CSharedThing> made(
      dynamic_cast<CSharedThing*>(Util::createClassInstance("TestReplaced")));
  ASSERT_NE(made.get(), nullptr);
  EXPECT_EQ(made->value, 2u);
}

// A file that names a registered class of another kind must not yield a wrongly typed pointer.
TEST_F(ClassRegistryTest, ClassOfAnotherKindIsRefusedAndFreed) {
  Bytes bytes;
  appendId(bytes, 7);
  appendClassName(bytes, "TestUnrelated");
  CHolder in;
  EXPECT_THROW(read(bytes, in), Util::EStreamFormatException);
  EXPECT_EQ(in.first.get(), nullptr);
  EXPECT_EQ(CUnrelated::live, 0);
}

// An id introduced for one type and reused where another type is expected.
TEST_F(ClassRegistryTest, IdReusedForAnotherTypeIsRefused) {
  struct CMixed {
    Util::IStreamable* any = nullptr;
    CSharedThing* thing = nullptr;
    void serial(Util::IMStream& s) {
      s.serialPtr(any);
      s.serialLinkPtr(thing);
    }
  };
  Bytes bytes;
  appendId(bytes, 9);
  appendClassName(bytes, "TestUnrelated");
  appendId(bytes, 9);
  CMixed in;
  EXPECT_THROW(read(bytes, in), Util::EStreamFormatException);
  delete in.any;
}

TEST_F(ClassRegistryTest, FailedRecordFreesTheObjectBeingRead) {
  CHolder out;
  out.first = new CSharedThing;
  Bytes bytes = write(out);
  bytes.resize(bytes.size() - 12);  // cut inside the object's record
  CHolder in;
  EXPECT_THROW(read(bytes, in), std::runtime_error);
  EXPECT_EQ(in.first.get(), nullptr);
  out.first = nullptr;
  EXPECT_EQ(CSharedThing::live, 0);
}

TEST_F(ClassRegistryTest, FixedTypePointersCarryNoClassName) {
  CFixedNode a, b;
  a.data = 1;
  b.data = 2;
  a.next = &b;
  b.next = &a;
  Bytes bytes;
  {
    Util::CMemoryStream stream(true);
    CFixedNode* start = &a;
    stream.serialFixedPtr(start);
    bytes = stream.getBuffer();
  }
  // id, data, id, data, id of a again.
  EXPECT_EQ(bytes.size(), 1 + 4 + 1 + 4 + 1u);

  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  CFixedNode* start = nullptr;
  stream.serialFixedPtr(start);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->next, nullptr);
  EXPECT_EQ(start->data, 1);
  EXPECT_EQ(start->next->data, 2);
  EXPECT_EQ(start->next->next, start);
  // The one only a link named is owned by nothing.
  delete start->next;
  delete start;
}

// Valid object streams with random bytes changed or cut: only exceptions, never a crash or a
// wrongly typed object.
TEST_F(ClassRegistryTest, MutatedObjectStreamsNeverCrashTheReader) {
  CHolder out;
  out.first = new CSharedThing;
  out.first->other = new CSharedThing;
  out.second = out.first->other;
  const Bytes valid = write(out);

  std::mt19937 random(99);
  for (int run = 0; run < 50000; ++run) {
    Bytes bytes = valid;
    for (int flips = 1 + int(random() % 3); flips > 0; --flips)
      bytes[random() % bytes.size()] = uint8_t(random());
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    CHolder in;
    try {
      read(bytes, in);
    } catch (const std::exception&) {
    }
    // Cycles the mutation may have made, anywhere along the chains, are broken while every
    // object of them is held.
    std::vector<Util::CSmartPtr<CSharedThing>> reached;
    for (CSharedThing* start : {in.first.get(), in.second.get()})
      for (CSharedThing* thing = start; thing; thing = thing->other.get()) {
        auto same = [thing](const Util::CSmartPtr<CSharedThing>& held) {
          return held.get() == thing;
        };
        if (std::any_of(reached.begin(), reached.end(), same)) break;
        std::string name;
        thing->getClassName(name);
        EXPECT_EQ(name, "TestSharedThing");
        reached.emplace_back(thing);
      }
    for (auto& thing : reached) thing->other = nullptr;
  }
}

// Factories may be any callable whose result converts to the classable base.
Util::IStreamable* makeStreamable() { return new CUnrelated; }

TEST_F(ClassRegistryTest, FactoriesReturningDerivedPointersAndLambdasRegister) {
  Util::registerClass("TestStreamableFactory", &makeStreamable);
  Util::registerClass("TestLambdaFactory", [] { return new CSharedThing; });
  std::unique_ptr<Util::IClassable> a(Util::createClassInstance("TestStreamableFactory"));
  EXPECT_NE(dynamic_cast<CUnrelated*>(a.get()), nullptr);
  Util::CSmartPtr<CSharedThing> b(
      dynamic_cast<CSharedThing*>(Util::createClassInstance("TestLambdaFactory")));
  EXPECT_NE(b.get(), nullptr);
}

// Two streamable sides, which one class joins left to right and another right to left: a
// pointer to one side lies on opposite sides of the other in the two.
class CLeftSide : public Util::IStreamable {
 public:
  uint32_t left = 0;
};
class CRightSide : public Util::IStreamable {
 public:
  uint32_t right = 0;
};
template <class TFirst, class TSecond>
class CSides : public TFirst, public TSecond {
 public:
  void getClassName(std::string& name) const override { name = "TestSides"; }
  void serial(Util::IMStream& s) override {
    s.serial(this->left);
    s.serial(this->right);
  }
};

// Objects of one class read through a side their factory does not hand out, the class's layout
// changing from one object to the next: each pointer is the object's own side, and a type the
// class is not is still refused after the class was read as one it is.
TEST_F(ClassRegistryTest, ObjectsOfAClassAreReadThroughTheSideAsked) {
  int made = 0;
  Util::registerClass("TestSides", [&made]() -> Util::IClassable* {
    if (made++ % 2) return static_cast<CLeftSide*>(new CSides<CRightSide, CLeftSide>);
    return static_cast<CLeftSide*>(new CSides<CLeftSide, CRightSide>);
  });
  const auto objects = [](uint32_t count) {
    Bytes bytes;
    for (uint32_t k = 1; k <= count; ++k) {
      appendId(bytes, k);
      if (k == 1)
        appendClassName(bytes, "TestSides");
      else
        appendId(bytes, 1);
      for (const uint32_t value : {10 * k, 10 * k + 1}) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
      }
    }
    return bytes;
  };
  struct CRights {
    std::vector<std::unique_ptr<CRightSide>> read;
    void serial(Util::IMStream& s) {
      for (int k = 0; k < 6; ++k) {
        CRightSide* side = nullptr;
        s.serialPtr(side);
        read.emplace_back(side);
      }
    }
  };
  CRights in;
  read(objects(6), in);
  ASSERT_EQ(in.read.size(), 6u);
  for (uint32_t k = 1; k <= 6; ++k) {
    CRightSide* side = in.read[k - 1].get();
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->right, 10 * k + 1);
    auto* left = dynamic_cast<CLeftSide*>(side);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->left, 10 * k);
  }

  struct CThenUnrelated {
    std::unique_ptr<CRightSide> side;
    std::unique_ptr<CUnrelated> wrong;
    void serial(Util::IMStream& s) {
      CRightSide* first = nullptr;
      s.serialPtr(first);
      side.reset(first);
      CUnrelated* second = nullptr;
      s.serialPtr(second);
      wrong.reset(second);
    }
  };
  CThenUnrelated again;
  try {
    read(objects(2), again);
    ADD_FAILURE() << "an object read as a type it is not";
  } catch (const Util::EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("is not a"), std::string::npos) << e.what();
  }
  EXPECT_EQ(made, 8);
}

// Counted pointers, then links to what they hold.
struct CPointerLists {
  std::vector<Util::CSmartPtr<CSharedThing>> things;
  std::vector<CSharedThing*> raw;
  void serial(Util::IMStream& s) {
    s.serialPtrVector(things);
    s.serialLinkPtrVector(raw);
  }
};

TEST_F(ClassRegistryTest, PointerVectorsShareObjectsAndCheckTheirCount) {
  {
    CPointerLists out;
    out.things = {new CSharedThing, nullptr};
    out.things[0]->value = 5;
    out.things.push_back(out.things[0]);
    out.raw = {out.things[0].get()};
    Bytes bytes = write(out);

    CPointerLists in;
    in.things = {new CSharedThing};  // replaced by what is read
    read(bytes, in);
    ASSERT_EQ(in.things.size(), 3u);
    ASSERT_NE(in.things[0].get(), nullptr);
    EXPECT_EQ(in.things[0]->value, 5u);
    EXPECT_EQ(in.things[1].get(), nullptr);
    EXPECT_EQ(in.things[2].get(), in.things[0].get());
    EXPECT_EQ(in.raw, std::vector<CSharedThing*>{in.things[0].get()});
  }
  EXPECT_EQ(CSharedThing::live, 0);

  Bytes huge{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  CPointerLists in;
  EXPECT_THROW(read(huge, in), Util::EStreamFormatException);
  EXPECT_TRUE(in.things.empty());
}

// Past the room taken ahead for any count, a long vector of objects read from memory gets its
// room at once rather than growing by copies as it fills; links read after them still name them.
TEST_F(ClassRegistryTest, LongPointerVectorsAreReadIntoRoomTakenOnce) {
  constexpr size_t Things = 100000, Links = 70000;
  static_assert(Things > Util::IMStream::MaxPointersReserved);
  static_assert(Links > Util::IMStream::MaxPointersReserved);
  {
    CPointerLists out;
    for (size_t i = 0; i < Things; ++i) out.things.push_back(new CSharedThing);
    for (size_t i = 0; i < Links; ++i) out.raw.push_back(out.things[i * 7 % Things].get());
    const Bytes bytes = write(out);

    CPointerLists in;
    read(bytes, in);
    ASSERT_EQ(in.things.size(), Things);
    ASSERT_EQ(in.raw.size(), Links);
    EXPECT_EQ(in.things.capacity(), Things);
    for (size_t i = 0; i < Links; i += 997) EXPECT_EQ(in.raw[i], in.things[i * 7 % Things].get());
  }
  EXPECT_EQ(CSharedThing::live, 0);
}

// A chain of objects each introduced inside the record of the one before, the first naming their
// class and the others giving its number.
Bytes nestedChain(uint32_t depth) {
  Bytes bytes;
  const std::string name = "TestSharedThing";
  for (uint32_t i = 0; i < depth; ++i) {
    StreamBytes::appendId(bytes, i + 1);
    if (i == 0) {
      StreamBytes::appendClassName(bytes, name);
    } else {
      bytes.push_back(1);
    }
    bytes.insert(bytes.end(), {'g', 'n', 'h', 't', 0, 0, 0, 0});  // tag, value
  }
  bytes.insert(bytes.end(), 2, 0);  // the last object's null "other", then null "second"
  return bytes;
}

TEST_F(ClassRegistryTest, DeeplyNestedObjectsAreRefusedBeforeTheStackRunsOut) {
  {
    CHolder in;
    read(nestedChain(Util::IMStream::MaxPointerDepth), in);
    uint32_t length = 0;
    for (CSharedThing* thing = in.first.get(); thing; thing = thing->other.get()) ++length;
    EXPECT_EQ(length, Util::IMStream::MaxPointerDepth);
  }
  for (uint32_t depth : {Util::IMStream::MaxPointerDepth + 1, 100000u}) {
    CHolder in;
    EXPECT_THROW(read(nestedChain(depth), in), Util::EStreamFormatException) << depth;
  }
  EXPECT_EQ(CSharedThing::live, 0);
}

// One stored block read twice gives two independent object graphs once the table is cleared.
TEST_F(ClassRegistryTest, ClearedTableReadsTheSameBlockAsNewObjects) {
  CHolder out;
  out.first = new CSharedThing;
  const Bytes bytes = write(out);
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  CHolder a, b;
  stream.serialObject(a);
  stream.setPosition(0);
  stream.clearPointerTable();
  stream.serialObject(b);
  EXPECT_EQ(stream.getPosition(), bytes.size());
  ASSERT_NE(b.first.get(), nullptr);
  EXPECT_NE(a.first.get(), b.first.get());
}

// A registered class with no shared counters, for reading on several threads at once.
class CNamedThing : public Util::CRefCounter, public Util::IStreamable {
 public:
  explicit CNamedThing(const char* className = "TestNamedThingA") : name(className) {}
  void getClassName(std::string& out) const override { out = name; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  std::string name;
  uint32_t value = 0;
};

struct CNamedHolder {
  Util::CSmartPtr<CNamedThing> thing;
  void serial(Util::IMStream& s) { s.serialPtr(thing); }
};

// Streams read by class name on two threads at once each create the class they name.
TEST(ClassRegistryThreads, ConcurrentReadsByClassNameKeepTheirOwnNames) {
  Util::registerClass("TestNamedThingA", [] {
    return static_cast<Util::IClassable*>(new CNamedThing("TestNamedThingA"));
  });
  Util::registerClass("TestNamedThingLongerName", [] {
    return static_cast<Util::IClassable*>(new CNamedThing("TestNamedThingLongerName"));
  });
  Bytes streams[2];
  const char* names[2] = {"TestNamedThingA", "TestNamedThingLongerName"};
  for (int i = 0; i < 2; ++i) {
    CNamedHolder out;
    out.thing = new CNamedThing(names[i]);
    out.thing->value = 10u + static_cast<uint32_t>(i);
    Util::CMemoryStream stream(true);
    stream.serialObject(out);
    streams[i] = stream.getBuffer();
  }
  int wrong[2] = {0, 0};
  auto work = [&](int i) {
    for (int run = 0; run < 5000; ++run) {
      Util::CMemoryStream stream(false);
      stream.setBuffer(streams[i]);
      CNamedHolder in;
      try {
        stream.serialObject(in);
      } catch (const std::exception&) {
        ++wrong[i];
        continue;
      }
      if (!in.thing || in.thing->name != names[i] ||
          in.thing->value != 10u + static_cast<uint32_t>(i))
        ++wrong[i];
    }
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(ClassId, EqualOnlyWhenBothWordsMatch) {
  Util::CClassId a(1, 2);
  EXPECT_TRUE(a == Util::CClassId(1, 2));
  EXPECT_FALSE(a != Util::CClassId(1, 2));
  EXPECT_TRUE(a != Util::CClassId(1, 3));
  EXPECT_TRUE(a != Util::CClassId(2, 2));
}

}  // namespace

// A caller that makes many objects in one block (a scene's instances as it loads) has the stream
// watch the block as a whole instead of each object. Whatever dies in it, on any thread, is still
// forgotten by the stream: a later pointer to it is refused, and a new object made where it was
// is an object of its own. So it is whether the objects are entered one by one or in a run.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/stream/memory_stream.h"
#include "util/stream/stream.h"

using namespace Util;

namespace {

using Bytes = std::vector<uint8_t>;

class CBlockThing : public IStreamable {
 public:
  explicit CBlockThing(uint32_t number = 0) : value(number) {}
  void getClassName(std::string& name) const override { name = "CBlockThing"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value;
};

// Room for a few things side by side, made and ended in place as a block allocator would.
class CThingBlock {
 public:
  static constexpr size_t Things = 4;
  CBlockThing* make(size_t at, uint32_t value) { return new (&slots[at]) CBlockThing(value); }
  const void* start() const { return slots; }
  size_t bytes() const { return sizeof slots; }

 private:
  alignas(CBlockThing) unsigned char slots[Things][sizeof(CBlockThing)];
};

// Enters each thing under the next id, then names by link the things asked.
Bytes writeEnteredThenLinked(const std::vector<CBlockThing*>& entered,
                             const std::vector<CBlockThing*>& linked) {
  CMemoryStream out(true);
  for (CBlockThing* thing : entered) out.serialObjectId(thing);
  for (CBlockThing* thing : linked) out.serialLinkPtr(thing);
  return out.getBuffer();
}

enum class EWhere { InTheBlock, Elsewhere };
enum class EDiesOn { ThisThread, AnotherThread };
enum class EEntered { OneByOne, InARun };

struct CDeathShape {
  const char* name;
  EWhere where;
  EDiesOn diesOn;
  EEntered entered;
};

class StreamBlockWatchTest : public ::testing::TestWithParam<CDeathShape> {
 protected:
  static void SetUpTestSuite() { registerClass("CBlockThing", &createInstanceOf<CBlockThing>); }
};

// Two things entered, the second dies, and a third is made where it was and entered under a new
// id; links to the first, to the dead one and to the new one follow. The first and the new one
// are given; the dead one is refused, whether the stream watched it through the block or alone.
TEST_P(StreamBlockWatchTest, WhatDiesIsForgottenWhereverItLayAndWhereverItDied) {
  const CDeathShape& shape = GetParam();
  CBlockThing firstWritten(1), deadWritten(2), newWritten(3);
  const Bytes bytes = writeEnteredThenLinked({&firstWritten, &deadWritten, &newWritten},
                                             {&firstWritten, &newWritten, &deadWritten});

  CThingBlock block;
  std::unique_ptr<CThingBlock> elsewhere(new CThingBlock);
  CThingBlock& home = shape.where == EWhere::InTheBlock ? block : *elsewhere;
  CMemoryStream in(false);
  in.setBuffer(bytes);
  ASSERT_TRUE(in.watchBlock(block.start(), block.bytes()));
  // The run lasts over the death, as a loader's over the records it reads.
  std::optional<IMStream::CObjectIdRun<CBlockThing>> run;
  if (shape.entered == EEntered::InARun) run.emplace(in);
  const auto enter = [&](CBlockThing* thing) {
    if (run)
      run->enter(thing);
    else
      in.serialObjectId(thing);
  };
  CBlockThing* first = block.make(0, 1);
  CBlockThing* dying = home.make(1, 2);
  enter(first);
  enter(dying);
  if (shape.diesOn == EDiesOn::ThisThread)
    dying->~CBlockThing();
  else
    std::thread([dying] { dying->~CBlockThing(); }).join();
  CBlockThing* madeAgain = home.make(1, 3);
  enter(madeAgain);

  CBlockThing* linked = nullptr;
  in.serialLinkPtr(linked);
  EXPECT_EQ(linked, first);
  in.serialLinkPtr(linked);
  EXPECT_EQ(linked, madeAgain);
  linked = nullptr;
  try {
    in.serialLinkPtr(linked);
    ADD_FAILURE() << "a link named a thing that died, and was given " << linked;
  } catch (const EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("that no longer exists"), std::string::npos) << e.what();
  }
  first->~CBlockThing();
  madeAgain->~CBlockThing();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamBlockWatchTest,
    ::testing::Values(
        CDeathShape{"InTheBlock", EWhere::InTheBlock, EDiesOn::ThisThread, EEntered::OneByOne},
        CDeathShape{"InTheBlockOnAnotherThread", EWhere::InTheBlock, EDiesOn::AnotherThread,
                    EEntered::OneByOne},
        CDeathShape{"Elsewhere", EWhere::Elsewhere, EDiesOn::ThisThread, EEntered::OneByOne},
        CDeathShape{"ElsewhereOnAnotherThread", EWhere::Elsewhere, EDiesOn::AnotherThread,
                    EEntered::OneByOne},
        CDeathShape{"InTheBlockInARun", EWhere::InTheBlock, EDiesOn::ThisThread, EEntered::InARun},
        CDeathShape{"InTheBlockOnAnotherThreadInARun", EWhere::InTheBlock, EDiesOn::AnotherThread,
                    EEntered::InARun},
        CDeathShape{"ElsewhereInARun", EWhere::Elsewhere, EDiesOn::ThisThread, EEntered::InARun},
        CDeathShape{"ElsewhereOnAnotherThreadInARun", EWhere::Elsewhere, EDiesOn::AnotherThread,
                    EEntered::InARun}),
    [](const ::testing::TestParamInfo<CDeathShape>& param) { return param.param.name; });

// Only so many blocks are watched at once, over every stream: a stream refused one watches its
// objects one by one, and sees them die as well. A stream gives its blocks back as it ends.
TEST_F(StreamBlockWatchTest, PastTheBlocksWatchedAtOnceObjectsAreWatchedOneByOne) {
  CBlockThing written(7);
  const Bytes bytes = writeEnteredThenLinked({&written}, {&written});
  constexpr size_t Bound = 1000;
  std::vector<std::unique_ptr<CThingBlock>> blocks;
  std::vector<std::unique_ptr<CMemoryStream>> streams;
  bool refused = false;
  while (!refused && streams.size() < Bound) {
    blocks.emplace_back(new CThingBlock);
    streams.emplace_back(new CMemoryStream(false));
    streams.back()->setBuffer(bytes);
    refused = !streams.back()->watchBlock(blocks.back()->start(), blocks.back()->bytes());
  }
  ASSERT_TRUE(refused) << "no bound on the blocks watched at once";

  // The refused stream's object lies in its block all the same.
  CMemoryStream& last = *streams.back();
  CBlockThing* thing = blocks.back()->make(0, 7);
  last.serialObjectId(thing);
  std::thread([thing] { thing->~CBlockThing(); }).join();
  CBlockThing* linked = nullptr;
  EXPECT_THROW(last.serialLinkPtr(linked), EStreamFormatException);
  EXPECT_EQ(linked, nullptr);

  streams.clear();
  // Each stream after gets its block watched again, however many come one after another.
  for (size_t i = 0; i < 2 * Bound; ++i) {
    CMemoryStream in(false);
    CThingBlock block;
    ASSERT_TRUE(in.watchBlock(block.start(), block.bytes())) << "stream " << i;
  }
}

}  // namespace

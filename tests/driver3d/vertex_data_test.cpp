/*
 * Checks how vertex bytes get from a container on the CPU side into the driver's buffers. The
 * first tests need no driver: CVertexData keeps its own bytes, grows on lock and streams itself,
 * and CVertexDataPool cuts ranges out of shared CVertexData nodes, frame by frame. The BufferTest
 * cases take a driver from DriverFixture and cover creation, reservation, lost contents after a
 * device reset and the text dump. The last of them drives CDX9StreamedVertexBuffer directly and
 * follows one write position, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <stdexcept>
#include <vector>

#include "draw_helpers.h"
#include "driver3d/dx9/device_object.h"
#include "driver3d/dx9/streamed_buffer.h"
#include "driver3d/dx9/vertex_buffer_dx9.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_data.h"
#include "driver_fixture.h"
#include "platform/gfx/device.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// Three position floats and four colour bytes make 16 bytes a vertex, with the colour at byte 12.
constexpr uint32_t PositionColour = VertexPosition | VertexDiffuse;

std::vector<uint8_t> writeToBytes(CVertexData& data) {
  Util::CMemoryStream stream(true);
  data.serial(stream);
  return stream.getBuffer();
}

TEST(VertexDataTest, StreamRoundTripKeepsEverything) {
  CVertexData data;
  data.init(PositionColour, BufferUsageStatic, 0, true);
  auto* bytes = static_cast<uint8_t*>(data.lock(3));
  // Multiplying by the odd number 7 gives 48 different byte values even where the cast wraps (37 *
  // 7 = 259 becomes 3), so shifted or swapped bytes show up in the comparison.
  for (uint32_t i = 0; i < 3 * 16; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  data.unlock();

  Util::CMemoryStream in(false);
  in.setBuffer(writeToBytes(data));
  CVertexData read;
  read.serial(in);
  EXPECT_EQ(read.getFormat(), PositionColour);
  EXPECT_EQ(read.getNumVertices(), 3u);
  EXPECT_EQ(read.getUsage(), uint32_t(BufferUsageStatic));
  EXPECT_TRUE(read.getKeepLocalCopy());
  EXPECT_EQ(read.getVertexSize(), 16u);
  EXPECT_EQ(read.getLocalData(), data.getLocalData());
  EXPECT_EQ(in.getBytesLeft(), 0u);
}

TEST(VertexDataTest, StoredCountLargerThanTheStreamIsRefused) {
  // format, keep flag, a count of 200 million vertices, usage: and no vertex bytes.
  Util::CMemoryStream out(true);
  uint32_t format = PositionColour, count = 200000000, usage = 2;
  uint8_t keep = 1;
  out.serial(format);
  out.serial(keep);
  out.serial(count);
  out.serial(usage);
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CVertexData read;
  // At 16 bytes a vertex the count asks for 3,200,000,000 bytes. That still fits in 32 bits, so
  // the product does not wrap to a small size, and the refusal must leave no storage behind.
  EXPECT_THROW(read.serial(in), Util::EStreamFormatException);
  EXPECT_TRUE(read.getLocalData().empty());
}

// Without a driver the bytes live in local storage. Two vertices of 12 bytes give 24; lock(4)
// raises the count to four and the storage to 48 bytes, which must all read as zero.
TEST(VertexDataTest, CpuLockGrowsZeroFilled) {
  CVertexData data;
  data.init(VertexPosition, BufferUsageDynamic, 2, true);
  EXPECT_EQ(data.getLocalData().size(), 24u);
  auto* bytes = static_cast<uint8_t*>(data.lock(4));
  EXPECT_TRUE(data.isLocked());
  EXPECT_EQ(data.getNumVertices(), 4u);
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << i;
  data.unlock();
  EXPECT_FALSE(data.isLocked());
}

TEST(VertexDataPoolTest, HandsOutRangesFrameByFrame) {
  CVertexDataPool pool;
  // A pool reports usage 4 before init and again after clear, a value for which the driver's
  // vertex buffer factory answers null.
  EXPECT_EQ(pool.getUsage(), 4u);
  pool.init(BufferUsageVideo, 100);
  EXPECT_EQ(pool.getFrameCounter(), 0u);
  const CVertexDataRef a = pool.allocate(PositionColour, 10);
  const CVertexDataRef b = pool.allocate(PositionColour, 10);
  EXPECT_EQ(a.firstVertex, 0u);
  EXPECT_EQ(b.firstVertex, 10u);
  EXPECT_EQ(a.vertexData, b.vertexData);
  EXPECT_FALSE(a.isStale());

  // A new frame makes earlier references stale and moves on to another buffer, so the vertices of
  // the previous frame are not overwritten. One more frame comes back to the first buffer.
  pool.newFrame();
  EXPECT_TRUE(a.isStale());
  const CVertexDataRef c = pool.allocate(PositionColour, 10);
  EXPECT_EQ(c.firstVertex, 0u);
  EXPECT_NE(c.vertexData, a.vertexData);
  pool.newFrame();
  EXPECT_EQ(pool.allocate(PositionColour, 10).vertexData, a.vertexData);

  pool.clear();
  EXPECT_EQ(pool.getUsage(), 4u);
  EXPECT_EQ(pool.getNumNodes(PositionColour), 0u);
}

// A range must fit wholly in its node: 60 + 60 exceeds 100, so the second request opens another
// node at vertex 0. The later 40 bring the first node to exactly 100, which still counts as
// fitting.
TEST(VertexDataPoolTest, NeverHandsOutARangePastItsBuffer) {
  CVertexDataPool pool;
  pool.init(BufferUsageVideo, 100);
  const CVertexDataRef first = pool.allocate(VertexPosition, 60);
  const CVertexDataRef second = pool.allocate(VertexPosition, 60);
  EXPECT_NE(second.vertexData, first.vertexData);
  EXPECT_EQ(second.firstVertex, 0u);
  EXPECT_EQ(pool.getNumNodes(VertexPosition), 2u);
  // Room left in the first node is still used.
  const CVertexDataRef third = pool.allocate(VertexPosition, 40);
  EXPECT_EQ(third.vertexData, first.vertexData);
  EXPECT_EQ(third.firstVertex, 60u);
  // A request larger than a whole buffer gets a buffer of its own size.
  const CVertexDataRef huge = pool.allocate(VertexPosition, 250);
  EXPECT_GE(huge.vertexData->getNumVertices(), 250u);
  for (const CVertexDataRef* ref : {&first, &second, &third, &huge})
    EXPECT_LE(ref->firstVertex + 1, ref->vertexData->getNumVertices());
}

TEST(VertexDataPoolTest, FirstLockOfAFrameOverwritesLaterOnesDoNot) {
  CVertexDataPool pool;
  pool.init(BufferUsageVideo, 100);
  pool.newFrame();
  pool.newFrame();
  CVertexDataRef a = pool.allocate(VertexPosition, 10);
  // lockStamp and frameCounter are pointers, so both references see live values, and locking
  // through a changes what b reads. Equal values mean the node was already locked this frame and
  // the next lock must keep the earlier ranges.
  CVertexDataRef b = pool.allocate(VertexPosition, 10);
  // No-overwrite exactly when the node's buffer was already locked this frame.
  EXPECT_NE(*a.lockStamp, *a.frameCounter);
  ASSERT_NE(a.lock(), nullptr);
  a.unlock();
  EXPECT_EQ(*b.lockStamp, *b.frameCounter);
  pool.newFrame();
  EXPECT_NE(*a.lockStamp, *a.frameCounter);
}

class BufferTest : public DriverFixture {};

TEST_F(BufferTest, FactoriesAnswerNullForUsagesTheyDoNotKnow) {
  EXPECT_EQ(driver->createVertexBuffer(VertexPosition, 4, 4), nullptr);
  EXPECT_EQ(driver->createIndexBuffer(6, 7), nullptr);
  CVertexData data;
  // init accepts the unknown usage 9; the failure surfaces in activate, which throws where the
  // factory itself answers null.
  data.init(VertexPosition, 9, 4, false);
  EXPECT_THROW(data.activate(driver.get()), std::runtime_error);
  CPositionMesh mesh;
  const Util::CVector points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const uint16_t indices[3] = {0, 1, 2};
  EXPECT_TRUE(mesh.build(driver.get(), points, 3, indices, 1));
  EXPECT_EQ(mesh.getNumTriangles(), 1u);
  // Zero points make an empty mesh and not an error: build succeeds and the triangle of the
  // previous build is gone.
  EXPECT_TRUE(mesh.build(driver.get(), points, 0, indices, 1));
  EXPECT_EQ(mesh.getNumTriangles(), 0u);
}

TEST_F(BufferTest, ResetDeletesTheBufferAndLeavesTheDataAsNew) {
  const std::vector<uint32_t> buffersBefore = liveVertexBufferNumbers();
  CVertexData data;
  data.init(PositionColour, BufferUsageDynamic, 4, true);
  ASSERT_NE(data.activate(driver.get()), nullptr);
  // The lock is still open when reset runs, so reset has to end it as well as drop the buffer.
  data.lock(4);
  data.reset();
  EXPECT_EQ(liveVertexBufferNumbers(), buffersBefore);
  const CVertexData fresh;
  EXPECT_EQ(data.getVertexBuffer(), nullptr);
  EXPECT_TRUE(data.getLocalData().empty());
  EXPECT_EQ(data.getFormat(), 0u);
  EXPECT_EQ(data.getNumVertices(), 0u);
  EXPECT_EQ(data.getVertexSize(), 0u);
  EXPECT_EQ(data.getUsage(), 0u);
  EXPECT_FALSE(data.getKeepLocalCopy());
  EXPECT_FALSE(data.isLocked());
  for (uint32_t component = 0; component < NumVertexComponents; ++component)
    EXPECT_EQ(data.getComponentOffset(component), fresh.getComponentOffset(component));
  // And it serves again, for whichever driver comes next.
  data.init(VertexPosition, BufferUsageStatic, 3, false);
  EXPECT_NE(data.activate(driver.get()), nullptr);
  EXPECT_EQ(data.getVertexBuffer()->getNumVertices(), 3u);
}

TEST_F(BufferTest, ListenersHearOfBuffersWithMemoryOfTheirOwn) {
  struct CCounter : IDriver::IDrvEventListener {
    void onDriverVertexBufferCreated() override { ++vertexBuffers; }
    void onDriverIndexBufferCreated() override { ++indexBuffers; }
    int vertexBuffers = 0, indexBuffers = 0;
  } counter;
  // counter is a local and the driver belongs to the fixture, which outlives the test body, so the
  // listener must be removed before this scope ends.
  driver->addEventListener(&counter);
  std::unique_ptr<IVertexBuffer> own(
      driver->createVertexBuffer(VertexPosition, 4, BufferUsageSystem));
  std::unique_ptr<IVertexBuffer> dynamic(
      driver->createVertexBuffer(VertexPosition, 4, BufferUsageDynamic));
  std::unique_ptr<IIndexBuffer> indices(driver->createIndexBuffer(6, BufferUsageVideo));
  std::unique_ptr<IIndexBuffer> dynamicIndices(driver->createIndexBuffer(6, BufferUsageDynamic));
  EXPECT_EQ(driver->createVertexBuffer(VertexPosition, 4, 5), nullptr);
  driver->removeEventListener(&counter);
  EXPECT_EQ(counter.vertexBuffers, 1);
  EXPECT_EQ(counter.indexBuffers, 1);
}

TEST_F(BufferTest, DynamicBuffersCountWhatTheyReserved) {
  std::unique_ptr<IVertexBuffer> vertices(
      driver->createVertexBuffer(PositionColour, 1000, BufferUsageDynamic));
  ASSERT_NE(vertices, nullptr);
  // A dynamic buffer starts with a count of zero whatever capacity was asked for, and a plain lock
  // returns null while nothing is reserved. After lockDynamic the count is the 5 reserved vertices
  // and not 1000.
  EXPECT_EQ(vertices->getNumVertices(), 0u);
  EXPECT_EQ(vertices->lock(LockNormal), nullptr);
  ASSERT_NE(vertices->lockDynamic(5), nullptr);
  EXPECT_TRUE(vertices->isLocked());
  vertices->unlock();
  EXPECT_EQ(vertices->getNumVertices(), 5u);
  EXPECT_EQ(vertices->getVertexSize(), 16u);
  EXPECT_EQ(vertices->getComponentOffset(ComponentDiffuse), 12);

  // A buffer with memory of its own never hands out more than it holds.
  std::unique_ptr<IVertexBuffer> fixed(
      driver->createVertexBuffer(PositionColour, 4, BufferUsageStatic));
  EXPECT_EQ(fixed->lockDynamic(5), nullptr);
  EXPECT_NE(fixed->lockDynamic(4), nullptr);
  fixed->unlock();
}

TEST_F(BufferTest, VideoMemoryBuffersReportLostContentsAfterAReset) {
  std::unique_ptr<IVertexBuffer> video(
      driver->createVertexBuffer(VertexPosition, 8, BufferUsageVideo));
  std::unique_ptr<IVertexBuffer> managed(
      driver->createVertexBuffer(VertexPosition, 8, BufferUsageStatic));
  std::unique_ptr<IIndexBuffer> indices(driver->createIndexBuffer(6, BufferUsageVideo));
  for (bool clear : {true, true}) {
    EXPECT_TRUE(video->isContentLost(clear));
    EXPECT_TRUE(managed->isContentLost(clear));
    EXPECT_TRUE(indices->isContentLost(clear));
    if (clear) break;
  }
  // A query with true reports the loss and clears it, so the next query finds nothing. New buffers
  // start out as lost, which tells their owner that they still have to be filled.
  EXPECT_FALSE(video->isContentLost(false));
  device()->simulateDeviceLoss();
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceLost);
  driver->resetDevice();
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);
  // The reset raises the report again for the buffers with video usage, whose owner must write
  // them anew. The static one keeps quiet.
  EXPECT_TRUE(video->isContentLost(true));
  EXPECT_FALSE(video->isContentLost(false));
  EXPECT_FALSE(managed->isContentLost(false));
  EXPECT_TRUE(indices->isContentLost(true));
  EXPECT_EQ(video->getNumVertices(), 8u);
  EXPECT_NE(video->lock(LockNormal), nullptr);
  video->unlock();
}

TEST_F(BufferTest, DumpListsEveryComponentOfEveryVertex) {
  const uint32_t format =
      VertexPosition | VertexDiffuse | texCoordSetCount(1) | texCoordFormat(0, 2);
  std::unique_ptr<IVertexBuffer> vertices(driver->createVertexBuffer(format, 2, BufferUsageStatic));
  ASSERT_NE(vertices, nullptr);
  // The struct has to match the format byte for byte: position at 0, colour at 12, texture
  // coordinates at 16, 24 bytes in all without padding. The memcpy below fills both vertices at
  // once.
  struct CVertex {
    float x, y, z;
    uint8_t colour[4];
    float u, v;
  };
  const CVertex data[2] = {{1, 2, 3, {4, 5, 6, 7}, 0.5f, 0.25f}, {-1, 0, 0, {0, 0, 0, 255}, 1, 1}};
  std::memcpy(vertices->lock(LockNormal), data, sizeof(data));
  vertices->unlock();

  const std::vector<std::string> lines = traceLinesOf([&] { dumpVertexBuffer(*vertices); });
  const std::vector<std::string> expected = {"===================",
                                             "Vertex 0 : ",
                                             "Position = (1.000000, 2.000000, 3.000000)",
                                             "Diffuse = (4, 5, 6, 7)",
                                             "Texcoord 0 = (0.500000, 0.250000)",
                                             "===================",
                                             "Vertex 1 : ",
                                             "Position = (-1.000000, 0.000000, 0.000000)",
                                             "Diffuse = (0, 0, 0, 255)",
                                             "Texcoord 0 = (1.000000, 1.000000)"};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(vertices->isLocked());
}

TEST_F(BufferTest, StreamedReservationsAppendRestartAndGrow) {
  CDX9StreamedVertexBuffer streamed(device(), 100);
  uint32_t first = 0;
  ASSERT_NE(streamed.reserve(15, 4, first), nullptr);  // made on first use
  streamed.unlock();
  EXPECT_EQ(streamed.getSize(), 100u);
  EXPECT_EQ(first, 0u);
  ASSERT_NE(streamed.reserve(5, 12, first), nullptr);  // 60 rounds up to 60, 60 + 60 > 100
  streamed.unlock();
  // Discard hands out fresh memory while the device may go on reading the old range; NoOverwrite
  // promises to leave bytes in use alone. A restart therefore needs the first and an append the
  // second.
  EXPECT_EQ(streamed.getLastLockFlags(), uint32_t(gfx::Lock::Discard));
  EXPECT_EQ(first, 0u);
  ASSERT_NE(streamed.reserve(2, 16, first), nullptr);  // position 60 -> 64, 64 + 32 fits
  streamed.unlock();
  EXPECT_EQ(streamed.getLastLockFlags(), uint32_t(gfx::Lock::NoOverwrite));
  // The result counts vertices of the requested size and not bytes: 64 / 16 = 4. This is why the
  // position is rounded up to a multiple of that size.
  EXPECT_EQ(first, 4u);
  ASSERT_NE(streamed.reserve(120, 1, first), nullptr);  // larger than the buffer: 1.5 x 100
  streamed.unlock();
  EXPECT_EQ(streamed.getSize(), 150u);
  EXPECT_EQ(streamed.getLastLockFlags(), 0u);
  ASSERT_NE(streamed.reserve(400, 1, first), nullptr);  // larger than 1.5 x 150: the request
  streamed.unlock();
  EXPECT_EQ(streamed.getSize(), 400u);
  // 0x40000000 * 4 is 2^32, which wraps to 0 in 32 bits; the request must be refused and not pass
  // as an empty one.
  EXPECT_EQ(streamed.reserve(0x40000000u, 4, first), nullptr);
}

}  // namespace
}  // namespace Driver3DTest

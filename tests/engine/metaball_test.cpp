// Metaball systems: the case table, the field and its polygonisation, the auto system's balls,
// the records, and the surface as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/metaball.h"
#include "engine/register_classes.h"
#include "scene_render_fixture.h"
#include "util/base/random.h"
#include "util/math/scalar.h"
#include "util/stream/stream.h"

namespace {

using Engine::CMetaballSystem;
using EngineTest::CBytes;

// Checks a metaball system from its cube case table, through the sampled field and the triangles,
// to drawn pixels and stored records. The fixture puts a system with one ball into the scene; a
// test then calls update with the driver and reads the field samples or the vertex list, where
// three vertices make a triangle. The driver's frame is shared state: a second update within one
// frame keeps the old surface, so a test that changes a ball or the parameters presents before it
// updates again. Expected surface sizes are worked out from the geometry.
class MetaballTest : public EngineTest::SceneRenderFixture {
 protected:
  // A system over the box (-2, 2)³ with one ball of the radius at the position.
  CMetaballSystem* addSystem(int32_t resolution, float radius, const Util::CVector& at) {
    auto* system = new CMetaballSystem;
    system->setBox(Util::CAABBox(Util::CVector(-2, -2, -2), Util::CVector(2, 2, 2)));
    system->setResolution(resolution);
    scene.addInstance(system);
    addBall(*system, radius, at);
    return system;
  }
  Engine::CMetaball* addBall(CMetaballSystem& system, float radius, const Util::CVector& at) {
    auto* ball = new Engine::CMetaball;
    ball->setRadius(radius);
    ball->setLocalMatrix(EngineTest::translation(at.x, at.y, at.z));
    scene.addInstance(ball);
    system.addChild(ball);
    // Comes after addChild so that the world matrix takes in the system the ball now hangs under.
    ball->updateWorldMatrix();
    return ball;
  }
  void nextFrame() { driver->present(); }
};

// A mask has one bit per cube corner. With corner 1 alone set, mask 2, base case 1 fits only if
// corners[0] is 1: bit 1 of the mask then lands in bit 0 of seen, giving base mask 1.
TEST(MetaballCaseTable, EveryMaskMapsOntoItsBaseMask) {
  std::array<CMetaballSystem::CCubeCase, 256> table;
  CMetaballSystem::buildCaseTable(table);
  const std::map<int32_t, uint32_t> baseMasks = {
      {0, 0},    {1, 1},    {2, 3},    {3, 33},   {4, 14},   {5, 15},   {6, 30},  {7, 105},
      {8, 77},   {10, 129}, {11, 131}, {12, 146}, {13, 153}, {14, 141}, {15, 79}, {16, 199},
      {17, 207}, {18, 109}, {19, 111}, {20, 231}, {21, 239}, {22, 255}};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    const CMetaballSystem::CCubeCase& e = table[mask];
    // The map has no case 9, so an entry using that number stops the test here, before at() below
    // could throw.
    ASSERT_EQ(baseMasks.count(e.baseCase), 1u) << "mask " << mask;
    // Base corner i is played by cube corner corners[i]: the base mask read through them.
    uint32_t seen = 0, used = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      seen |= ((mask >> e.corners[i]) & 1u) << i;
      used |= 1u << e.corners[i];
    }
    EXPECT_EQ(seen, baseMasks.at(e.baseCase)) << "mask " << mask;
    // Eight entries can set all eight bits only if no corner is repeated, so this proves the map a
    // permutation.
    EXPECT_EQ(used, 255u) << "mask " << mask;
    // The corner map is a symmetry of the cube; it reverses orientation exactly when flipped.
    auto axis = [&](int i) {
      // Bits 0, 1 and 2 of a corner number are its x, y and z, so the XOR with corner 0's image
      // gives the axis along which the two differ, and the comparison gives its direction.
      const int d = e.corners[size_t(i)] ^ e.corners[0];
      return Util::CVector(float(d & 1), float((d >> 1) & 1), float((d >> 2) & 1)) *
             (e.corners[size_t(i)] > e.corners[0] ? 1.0f : -1.0f);
    };
    // The unchanged map gives x cross y dot z = 1. Swapping corners 1 and 2 gives y cross x dot z
    // = -1, a mirror image, which must be marked as flipped.
    const float det = Util::dotProduct(Util::crossProduct(axis(1), axis(2)), axis(4));
    EXPECT_EQ(det < 0.0f, e.flipped) << "mask " << mask;
  }
  // A permutation keeps the number of set bits, so the empty and the full mask have one possible
  // base each. Mask 1 looks the same when two axes are swapped, so the loop would accept a
  // mirrored map for it too; the last check pins the plain one.
  EXPECT_EQ(table[0].baseCase, 0);
  EXPECT_EQ(table[255].baseCase, 22);
  EXPECT_EQ(table[1].baseCase, 1);
  EXPECT_FALSE(table[1].flipped);
}

// Positions quantised to a fine lattice, so that shared edge points compare equal.
using TKey = std::tuple<long, long, long>;
// The lattice step is 1e-4, far below the grid cell: 0.12501 and 0.12504 both become 1250.
TKey keyOf(const Util::CVector& v) {
  return {std::lround(v.x * 1e4), std::lround(v.y * 1e4), std::lround(v.z * 1e4)};
}

TEST_F(MetaballTest, OneBallGivesAClosedOutwardSurfaceOnTheExpectedSphere) {
  const float radius = 1.2f;
  // In cells of 0.125 from the box's corner the centre lies at (16.8, 15.6, 17.6), off the grid
  // points, so the surface does not cut the cells symmetrically.
  const Util::CVector centre(0.1f, -0.05f, 0.2f);
  CMetaballSystem* system = addSystem(32, radius, centre);
  system->update(*driver);
  const std::vector<CMetaballSystem::TVertex>& vertices = system->getVertices();
  // An empty list would let the loops below pass without checking anything, and a length that is
  // no multiple of three would make the triangle loop read past the end.
  ASSERT_FALSE(vertices.empty());
  ASSERT_EQ(vertices.size() % 3, 0u);

  // With threshold t the field 0.75 t + w³ reaches t where w = (t / 4)^(1/3): at t = 0.5 the
  // surface lies at d = r / √2. Linear interpolation along the cell edges stays within a
  // fraction of a cell (0.125) of it.
  const float expected = radius / std::sqrt(2.0f);
  // At t = 0.5, w is 0.125^(1/3) = 0.5 and the field is 0.375 + 0.125 = 0.5, so the expected
  // distance is 1.2 / 1.414 = 0.849. For a unit normal, a dot product above 0.9 means within about
  // 26 degrees of the radial direction.
  for (const auto& vertex : vertices) {
    const Util::CVector offset = vertex.first - centre;
    EXPECT_NEAR(offset.norm(), expected, 0.02f);
    EXPECT_GT(Util::dotProduct(offset.normed(), vertex.second), 0.9f);  // normals point outwards
  }

  // Closed: every edge belongs to exactly two triangles, once in each direction, which also
  // says every triangle is wound the same way.
  std::map<std::pair<TKey, TKey>, int> edges;
  int outward = 0;
  for (size_t i = 0; i < vertices.size(); i += 3) {
    const Util::CVector& a = vertices[i].first;
    const Util::CVector& b = vertices[i + 1].first;
    const Util::CVector& c = vertices[i + 2].first;
    // The cross product follows the winding, and its dot product with the offset from the centre
    // is positive when it points away from the ball. Either winding is accepted at the end, as
    // long as all triangles share it.
    if (Util::dotProduct(Util::crossProduct(b - a, c - a), a - centre) > 0.0f) ++outward;
    for (int k = 0; k < 3; ++k)
      ++edges[{keyOf(vertices[i + size_t(k)].first),
               keyOf(vertices[i + size_t((k + 1) % 3)].first)}];
  }
  for (const auto& edge : edges) {
    const auto reverse = edges.find({edge.first.second, edge.first.first});
    // Has to stop the test on failure, because the iterator is dereferenced just below.
    ASSERT_NE(reverse, edges.end());
    EXPECT_EQ(edge.second, 1);
    EXPECT_EQ(reverse->second, 1);
  }
  const int triangles = int(vertices.size() / 3);
  EXPECT_TRUE(outward == 0 || outward == triangles) << outward << " of " << triangles;
}

// Converts each vertex back to grid coordinates and compares the two samples it was placed
// between. With cells of 0.25, a vertex at (0.6, 0.25, 0) becomes (10.4, 9, 8), so it lies on the
// x edge from sample (10, 9, 8) to (11, 9, 8).
TEST_F(MetaballTest, VerticesLieOnEdgesThatCrossTheThreshold) {
  CMetaballSystem* system = addSystem(16, 1.0f, Util::CVector(-0.4f, 0, 0));
  addBall(*system, 0.9f, Util::CVector(0.5f, 0.2f, 0.1f));
  system->update(*driver);
  ASSERT_FALSE(system->getVertices().empty());
  const int32_t n = system->getResolution();
  const float cell = 4.0f / float(n);
  auto fieldAt = [&](int x, int y, int z) {
    // Samples are stored with x running fastest, then y, then z.
    return system->getField()[size_t(x + n * (y + n * z))];
  };
  for (const auto& vertex : system->getVertices()) {
    const Util::CVector g = (vertex.first + Util::CVector(2, 2, 2)) / cell;
    float coords[3] = {g.x, g.y, g.z};
    int lower[3], axis = -1;
    for (int k = 0; k < 3; ++k) {
      // The small nudge keeps a coordinate such as 8.9995, which rounding error left just under a
      // grid point, from falling to 8.
      lower[k] = int(std::floor(coords[k] + 1e-3f));
      if (std::fabs(coords[k] - std::round(coords[k])) > 1e-3f) {
        ASSERT_EQ(axis, -1) << "a vertex off the grid's edges";
        axis = k;
      }
    }
    if (axis == -1) continue;  // on a grid point, where the field equals the threshold
    int upper[3] = {lower[0], lower[1], lower[2]};
    ++upper[axis];
    const float a = fieldAt(lower[0], lower[1], lower[2]);
    const float b = fieldAt(upper[0], upper[1], upper[2]);
    EXPECT_TRUE((a > 0.5f) != (b > 0.5f)) << a << " " << b;
  }
}

// The vertex count stands in for the surface: going from radius 1.0 to 1.6 makes it cross more
// cells, so the count grows as soon as an update really recomputes.
TEST_F(MetaballTest, UpdatesOncePerDriverFrame) {
  CMetaballSystem* system = addSystem(16, 1.0f, Util::CVector(0, 0, 0));
  Engine::CMetaball* ball = static_cast<Engine::CMetaball*>(system->getChild(0));
  system->update(*driver);
  const size_t first = system->getVertices().size();
  ball->setRadius(1.6f);
  system->update(*driver);
  EXPECT_EQ(system->getVertices().size(), first);
  nextFrame();
  system->update(*driver);
  EXPECT_GT(system->getVertices().size(), first);
  // A ball wholly outside the box adds nothing.
  ball->setLocalMatrix(EngineTest::translation(50, 0, 0));
  ball->updateWorldMatrix();
  nextFrame();
  system->update(*driver);
  EXPECT_TRUE(system->getVertices().empty());
}

TEST_F(MetaballTest, DrawsTheSurfaceAsADiscOfTheProjectedRadius) {
  auto* system = addSystem(32, 1.2f, Util::CVector(0, 0, 0));
  system->setMaterial(EngineTest::makeMaterial(EngineTest::unlitDesc(1, 1, 1)).get());
  system->setLocalMatrix(EngineTest::translation(0, 0, 5));
  system->updateWorldMatrix();
  // The parent's world matrix is brought up to date first, since the ball's is built on it.
  system->getChild(0)->updateWorldMatrix();
  const std::vector<uint32_t> pixels = renderFrame();

  // A sphere of radius s at distance 5 covers tan(asin(s / 5)) at depth 1.
  const double s = 1.2 / std::sqrt(2.0), extent = std::tan(std::asin(s / 5.0));
  int lit = 0;
  const int row = Driver3DTest::FixtureHeight / 2;
  for (int x = 0; x < Driver3DTest::FixtureWidth; ++x)
    lit += EngineTest::red(pixels[size_t(row * Driver3DTest::FixtureWidth + x)]) > 128;
  EXPECT_NEAR(lit, extent * Driver3DTest::FixtureWidth, 2.0);
  EXPECT_EQ(EngineTest::red(pixelAt(pixels, 0, 0)), 255);
  // Well outside the disc; the mask drops the top byte and compares colour alone.
  EXPECT_EQ(pixelAt(pixels, 0.9f, 0.9f) & 0xFFFFFF, 0u);
}

TEST_F(MetaballTest, AutoSystemsOfOneSeedMakeEqualBallsAndCountZeroRemovesThem) {
  auto makeAuto = [&] {
    auto* system = new Engine::CMetaballSystemAuto;
    system->setBox(Util::CAABBox(Util::CVector(-2, -2, -2), Util::CVector(2, 2, 2)));
    system->setResolution(8);
    system->params = {3, 42, 0.5f, 1.0f, 0.001f, 0.002f, 0.1f, 0.5f};
    scene.addInstance(system);
    return system;
  };
  Engine::CMetaballSystemAuto* a = makeAuto();
  Engine::CMetaballSystemAuto* b = makeAuto();
  context.setCurrentTime(250.0);
  // The update is handed just the driver, so the time reaches the balls through the scene's
  // current context.
  scene.setCurrentRenderContext(&context);
  // The two systems update one after the other and must still match, so each has to start from its
  // own seed instead of continuing a shared random sequence.
  a->update(*driver);
  b->update(*driver);
  ASSERT_EQ(a->getBalls().size(), 3u);
  ASSERT_EQ(b->getBalls().size(), 3u);
  EXPECT_EQ(a->getNumChildren(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& x = a->getBalls()[i];
    const auto& y = b->getBalls()[i];
    EXPECT_EQ(x.frequency, y.frequency);
    EXPECT_EQ(x.phase, y.phase);
    EXPECT_EQ(x.amplitude, y.amplitude);
    EXPECT_EQ(x.ball->getRadius(), y.ball->getRadius());
    EXPECT_EQ(x.ball->getWorldMatrix().getTrans(), y.ball->getWorldMatrix().getTrans());
    EXPECT_GE(x.ball->getRadius(), 0.5f);
    EXPECT_LE(x.ball->getRadius(), 1.0f);
  }
  // The first draw of seed 42 sets the first ball's radius.
  Util::seedRand15(42);
  // Reseeding replays the sequence from its start: a draw of 0.25 would give 0.5 + 0.5 * 0.25 =
  // 0.625.
  EXPECT_FLOAT_EQ(a->getBalls()[0].ball->getRadius(), Util::lerp(0.5f, 1.0f, Util::randFloat()));
  // On a cosine path at the context's time.
  const auto& first = a->getBalls()[0];
  const double px =
      double(first.amplitude.x) *
      std::cos(6.28318530717958 * double(first.frequency.x) * 250.0 + double(first.phase.x));
  EXPECT_NEAR(first.ball->getWorldMatrix().getTrans().x, px, 1e-5);

  const size_t before = scene.getNumInstances();
  a->params.count = 0;
  // Without a new frame the update would do nothing and the balls would stay. The three balls of
  // the other system remain in the scene, hence before - 3.
  nextFrame();
  a->update(*driver);
  EXPECT_TRUE(a->getBalls().empty());
  EXPECT_EQ(a->getNumChildren(), 0u);
  EXPECT_EQ(scene.getNumInstances(), before - 3);
  scene.setCurrentRenderContext(nullptr);
}

TEST_F(MetaballTest, RecordsReadBackAndBadOnesAreRefused) {
  Engine::registerClasses();
  Engine::CMetaballSystemAuto system;
  system.setBox(Util::CAABBox(Util::CVector(-1, -2, -3), Util::CVector(1, 2, 3)));
  system.setResolution(10);
  system.params = {4, 7, 0.25f, 0.5f, 1, 2, 3, 4};
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(system);
  // The fields this test sets close the record: 24 bytes of box, 4 of resolution, 2 flag bytes, 8
  // for count and seed, 24 of ranges, 62 in all. What precedes them is left unchecked.
  const CBytes tail = CBytes()
                          .f32(-1)
                          .f32(-2)
                          .f32(-3)
                          .f32(1)
                          .f32(2)
                          .f32(3)
                          .u32(10)
                          .u8(1)
                          .u8(0)
                          .u32(4)
                          .u32(7)
                          .f32(0.25f)
                          .f32(0.5f)
                          .f32(1)
                          .f32(2)
                          .f32(3)
                          .f32(4);
  ASSERT_GT(bytes.size(), tail.bytes.size());
  EXPECT_TRUE(
      std::equal(tail.bytes.begin(), tail.bytes.end(), bytes.end() - long(tail.bytes.size())));
  Engine::CMetaballSystemAuto back;
  EngineTest::readRecord(back, bytes);
  EXPECT_EQ(back.getResolution(), 10);
  EXPECT_EQ(back.getField().size(), 1000u);
  EXPECT_EQ(back.getBox().getMax(), Util::CVector(1, 2, 3));
  EXPECT_EQ(back.params.seed, 7);
  EXPECT_EQ(back.params.amplitudeMax, 4.0f);

  // Offsets from the end of the record: the box starts 62 bytes before it, the resolution 38.
  auto patched = [&](size_t fromEnd, const CBytes& value) {
    std::vector<uint8_t> copy = bytes;
    // Overwrites four bytes in place, so the other fields keep their offsets. The count, for
    // instance, lies 38 - 4 - 2 = 32 bytes before the end.
    std::copy(value.bytes.begin(), value.bytes.end(), copy.end() - long(fromEnd));
    return copy;
  };
  const std::vector<std::vector<uint8_t>> refused = {
      patched(38, CBytes().u32(uint32_t(-1))),  // negative resolution
      patched(38, CBytes().u32(257)),           // 257³ samples exceed the cap
      patched(62, CBytes().f32(1)),             // x extent 0
      patched(32, CBytes().u32(uint32_t(-5))),  // negative ball count
  };
  for (const auto& record : refused) {
    Engine::CMetaballSystemAuto bad;
    EXPECT_THROW(EngineTest::readRecord(bad, record), Util::EStreamFormatException);
  }
  // The setter reports a bad resolution as an invalid argument, while the same value in a record
  // is a stream format error.
  EXPECT_THROW(CMetaballSystem().setResolution(-1), std::invalid_argument);

  Engine::CMetaball ball;
  ball.setRadius(2.5f);
  const std::vector<uint8_t> ballBytes = EngineTest::writeRecord(ball);
  EXPECT_TRUE(std::equal(ballBytes.end() - 4, ballBytes.end(), CBytes().f32(2.5f).bytes.begin()));
  Engine::CMetaball ballBack;
  EngineTest::readRecord(ballBack, ballBytes);
  EXPECT_EQ(ballBack.getRadius(), 2.5f);
}

}  // namespace

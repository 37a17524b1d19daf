/*
 * Checks stencil shadow volumes in two ways: by the picture they leave and by the draws they are
 * made of. The picture tests render a frame with renderStencilShadows, paint white where the
 * stencil holds a chosen value, and compare the pixels with a ray test on the CPU. The draw tests
 * record the same call and compare order, culling, stencil operations, index ranges and matrices.
 * Silhouettes are stored in the relation between light and caster on first use, so a test that
 * moves the light after a frame has to clear the relation's flags. The last test checks the quad
 * geometry without a device.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mesh_instance.h"
#include "engine/shadow_volume.h"
#include "lit_box_scene.h"
#include "shadow_volume_fixture.h"
#include "util/math/matrix4.h"

namespace {

using namespace ShadowTest;
using Driver3D::CullClockwise;
using Driver3D::CullCounterClockwise;
using Driver3D::StencilDecr;
using Driver3D::StencilIncr;

// World units around a box edge in which rasterised and computed shadows may disagree; such pixels
// are not judged.
constexpr float Margin = 0.15f;

// The tolerance grows with the length of b once that exceeds 1: for a point 150 units out it is
// 0.15, which allows for float error in extruded positions.
bool near(const CVector& a, const CVector& b, float tolerance = 1e-3f) {
  return (a - b).norm() < tolerance * std::max(1.0f, b.norm());
}

// Renders whole frames and sorts the wall's pixels by geometry alone, so the expected result does
// not depend on the code under test.
class StencilShadowTest : public ShadowFixture {
 protected:
  // Wall pixels the camera sees past the casters, sorted by the CPU's shadow test against the
  // given boxes; pixels within the margin of a box edge are left out.
  struct CWallPixels {
    // Indices into the picture, row by row: py * width + px.
    std::vector<int> lit, shadowed;
  };
  CWallPixels classify(const std::vector<std::pair<CVector, CVector>>& boxes,
                       const CVector& lightPosition) const {
    CWallPixels result;
    const CVector margin(Margin, Margin, Margin);
    for (int py = 0; py < height(); ++py)
      for (int px = 0; px < width(); ++px) {
        const CVector p = wallPointAt(px, py);
        bool hidden = false, inside = false, outside = true;
        for (const auto& [centre, half] : boxes) {
          // The three tests lean to the cautious side. A grown box decides what hides the wall and
          // what counts as lit, a shrunk one what counts as shadowed, so a pixel near an edge
          // lands in neither list. With several boxes, one hit is enough for shadow, while lit
          // needs a miss on all of them.
          hidden = hidden || rayHitsBox(CVector(0, 0, 0), p, centre, half + margin);
          inside = inside || rayHitsBox(p, lightPosition, centre, half - margin);
          outside = outside && !rayHitsBox(p, lightPosition, centre, half + margin);
        }
        if (hidden) continue;
        if (inside) result.shadowed.push_back(py * width() + px);
        if (outside) result.lit.push_back(py * width() + px);
      }
    return result;
  }

  // The wall painted where the stencil holds `value` after the volumes were counted.
  std::vector<uint32_t> stencilFrame(uint8_t value, bool shadowsOnly = false) {
    // Each call is a complete frame that starts from stencil 0, so one frame answers for one
    // value. With shadowsOnly set, the debug view is drawn in place of the counting.
    beginFrame();
    light->renderStencilShadows(context, fullScreen(), list, shadowsOnly);
    paintWallWhereStencil(value);
    return endFrame();
  }

  void expectLitAndShadowed(const std::vector<uint32_t>& pixels, const CWallPixels& wallPixels) {
    // The minimum sizes keep the loops below from passing on empty lists, as they would if the
    // shadow fell outside the view.
    ASSERT_GT(wallPixels.lit.size(), 50u);
    ASSERT_GT(wallPixels.shadowed.size(), 20u);
    for (int i : wallPixels.lit) EXPECT_TRUE(isWhite(pixels[i])) << "lit pixel " << i;
    for (int i : wallPixels.shadowed) EXPECT_FALSE(isWhite(pixels[i])) << "shadowed pixel " << i;
  }
};

TEST_F(StencilShadowTest, StencilHoldsTheShadowProjectedOnTheCpu) {
  // The ray from the light through the box centre goes on 9 / 4 = 2.25 times as far to the wall,
  // so the shadow centres on (-3.75, -2.5), clear of the part the box hides from the camera.
  const CVector lightPosition(3, 2, 1), centre(0, 0, 5), half(1, 1, 1);
  placeLight(lightPosition);
  addCaster(centre, half);
  expectLitAndShadowed(stencilFrame(0), classify({{centre, half}}, lightPosition));
}

TEST_F(StencilShadowTest, StaticCasterShadowsFromItsWorldSpaceSilhouette) {
  // The shadow centres on (5.5, -7). Placing the box twice, once in its vertices and once by
  // matrix, would move it away from there.
  const CVector lightPosition(-2, 3, 0), centre(1, -1, 4), half(0.7f, 1.2f, 0.7f);
  placeLight(lightPosition);
  addCaster(centre, half, true);
  expectLitAndShadowed(stencilFrame(0), classify({{centre, half}}, lightPosition));
}

TEST_F(StencilShadowTest, CameraInsideTheVolumeStillSeesTheShadow) {
  // The caster lies behind the camera, between it and the light: the near plane cuts the volume.
  const CVector lightPosition(0, 0, -4), centre(0, 0, -2), half(0.4f, 0.4f, 0.4f);
  // The face nearest the light is 1.6 away with half size 0.4, so the shadow reaches 1 unit to
  // each side at the camera and 3.5 at the wall. Counting on depth failure happens behind the
  // wall, so what the near plane cuts off does not change the count.
  placeLight(lightPosition);
  addCaster(centre, half);
  expectLitAndShadowed(stencilFrame(0), classify({{centre, half}}, lightPosition));
}

TEST_F(StencilShadowTest, CountsWrapBelowZeroSoOverlappingVolumesStayShadowed) {
  // Faces turned to the camera increment first; inside a volume only the decrement of its far
  // faces is left, which wraps: one volume leaves 255, two overlapping ones 254.
  const CVector lightPosition(0, 6, 0), half(0.7f, 0.7f, 0.7f);
  const CVector centres[2] = {CVector(-0.3f, 3.5f, 4), CVector(0.4f, 2.25f, 6)};
  placeLight(lightPosition);
  for (const CVector& centre : centres) addCaster(centre, half);
  std::vector<int> once, twice;
  const CVector in = half - CVector(Margin, Margin, Margin);
  const CVector out = half + CVector(Margin, Margin, Margin);
  for (int py = 0; py < height(); ++py)
    for (int px = 0; px < width(); ++px) {
      const CVector p = wallPointAt(px, py);
      int inner = 0, outer = 0;
      bool hidden = false;
      for (const CVector& centre : centres) {
        inner += int(rayHitsBox(p, lightPosition, centre, in));
        outer += int(rayHitsBox(p, lightPosition, centre, out));
        hidden = hidden || rayHitsBox(CVector(0, 0, 0), p, centre, out);
      }
      // A hit on the shrunk box implies one on the grown box, so equal sums mean that both sizes
      // agree for each box. One inner and two outer hits mark a pixel on the border of the second
      // shadow, which is skipped.
      if (hidden || inner != outer) continue;
      if (inner == 1) once.push_back(py * width() + px);
      if (inner == 2) twice.push_back(py * width() + px);
    }
  ASSERT_GT(once.size(), 10u);
  ASSERT_GT(twice.size(), 10u);
  // The stencil has 8 bits, so 0 - 1 gives 255 and 0 - 2 gives 254. The pictures come from
  // separate frames because each paints a single value.
  const std::vector<uint32_t> at255 = stencilFrame(255);
  const std::vector<uint32_t> at254 = stencilFrame(254);
  for (int i : once) {
    EXPECT_TRUE(isWhite(at255[i])) << i;
    EXPECT_FALSE(isWhite(at254[i])) << i;
  }
  for (int i : twice) {
    EXPECT_TRUE(isWhite(at254[i])) << i;
    EXPECT_FALSE(isWhite(at255[i])) << i;
  }
}

TEST_F(StencilShadowTest, DebugViewAddsBothColoursAndWritesNoStencil) {
  const CVector lightPosition(3, 2, 1), centre(0, 0, 5), half(1, 1, 1);
  placeLight(lightPosition);
  addCaster(centre, half);
  // One colour is pure red and the other pure blue, so a pixel that gained both must have been
  // covered by both orientations.
  context.debugDisplay.colours[0] = Util::CRGBA(100, 0, 0, 255);
  context.debugDisplay.colours[1] = Util::CRGBA(0, 0, 100, 255);
  beginFrame();
  light->renderStencilShadows(context, fullScreen(), list, true);
  const std::vector<uint32_t> shown = endFrame();
  int tinted = 0;
  for (uint32_t pixel : shown) {
    const int r = int((pixel >> 16) & 255), g = int((pixel >> 8) & 255), b = int(pixel & 255);
    // The wall fills the view with grey 40 and the blending only adds, so no channel may fall
    // below that.
    EXPECT_TRUE(r >= 40 && b >= 40 && g >= 40);
    // 40 + 100 = 140 in red and blue needs both colours on the same pixel.
    if (r >= 140 && b >= 140) ++tinted;
  }
  EXPECT_GT(tinted, 20) << "the volume seen over the wall shows front and back colours";

  // Shadowed pixels still match stencil 0 and turn white, which shows that the debug view left the
  // stencil alone.
  const std::vector<uint32_t> painted = stencilFrame(0, true);
  const CWallPixels wallPixels = classify({{centre, half}}, lightPosition);
  for (int i : wallPixels.shadowed) EXPECT_TRUE(isWhite(painted[i])) << i;
}

TEST_F(StencilShadowTest, MeshCastersShadowWhereTheCpuProjects) {
  // Meshes draw their caps from their own vertices, which are not the record's positions. One
  // light grazes the wall, so the shadows run long; the other lies near the camera, so the far
  // caps lie in view behind the wall. Quarter turns move the light in the boxes' own space
  // without moving the boxes.
  const CVector lights[2] = {CVector(-7, 0.5f, 6.5f), CVector(2.5f, 2, 3)};
  // classify takes the mesh to be a cube of this half size around its own origin.
  const CVector half(0.5f, 0.5f, 0.5f);
  const CVector centres[3] = {CVector(-3.2f, 0, 8), CVector(-1, 1.6f, 8.6f),
                              CVector(0.5f, -1.2f, 8.2f)};
  // No turn, a quarter turn about y and a quarter turn about x. Each maps the cube onto itself, so
  // the boxes given to classify stay aligned with the axes.
  const CVector turns[3][3] = {{CVector(1, 0, 0), CVector(0, 1, 0), CVector(0, 0, 1)},
                               {CVector(0, 0, -1), CVector(0, 1, 0), CVector(1, 0, 0)},
                               {CVector(1, 0, 0), CVector(0, 0, 1), CVector(0, -1, 0)}};
  Util::CSmartPtr<Engine::CMaterial> material = LitScene::litMaterial(CVector(1, 1, 1), 0.2f);
  Util::CSmartPtr<Engine::CMesh> mesh = LitScene::makeBoxMesh(material.get());
  std::vector<std::unique_ptr<Engine::CMeshInstance>> boxes;
  std::vector<std::pair<CVector, CVector>> boxList;
  for (int i = 0; i < 3; ++i) {
    auto box = std::make_unique<Engine::CMeshInstance>(mesh.get());
    CMatrix34 placement = translation(centres[i]);
    placement.setRot(turns[i][0], turns[i][1], turns[i][2]);
    box->setLocalMatrix(placement);
    box->updateWorldMatrix();
    auto* info = new Engine::CLightInfo;
    Engine::CLightInfo::link(info, box.get(), static_cast<Engine::CLight*>(light.get()),
                             box->getLightRelationsHead(), light->getRelationsHead());
    list.push_back(info);
    boxList.push_back({centres[i], half});
    boxes.push_back(std::move(box));
  }
  for (const CVector& lightPosition : lights) {
    SCOPED_TRACE("light at x " + std::to_string(lightPosition.x));
    placeLight(lightPosition);
    // The relations still hold silhouettes for the previous light position, and without this the
    // second round would draw those again.
    for (Engine::CLightInfo* info : list) info->clearFlags();
    expectLitAndShadowed(stencilFrame(0), classify(boxList, lightPosition));
  }
  // The list is emptied before the boxes go, so it keeps no relations to casters that no longer
  // exist.
  list.clear();
  boxes.clear();
}

// ---- casters drawn by the material programs ----

// The position transform of the generated material programs, which lay down the depth the
// volumes' caps are tested against.
constexpr const char* MaterialTransformText =
    "#pragma pack_matrix (row_major)\n"
    "float4x4 MVP : register(c0);\n"
    "float4 main(float4 position : POSITION) : POSITION { return mul(MVP, position); }\n";

// Looks at the casters instead of the wall: a face turned to the light must not be darkened by its
// own volume, whose near cap lies exactly on that face.
class LitCasterTest : public StencilShadowTest {
 protected:
  LitCasterTest() : materialTransform(MaterialTransformText) {
    materialTransform.setLanguage(Driver3D::ShaderHLSL);
    materialTransform.setProfile("vs_2_0");
  }

  // The casters' depth laid down by the material transform, the volumes counted, then the
  // casters painted white where the stencil stayed 0.
  std::vector<uint32_t> casterFrame() {
    // Depth pass and paint pass share one program, because the paint needs equal depth to pass. A
    // program that rounds differently could make the caster lose against itself.
    beginFrame(&materialTransform);
    light->renderStencilShadows(context, fullScreen(), list, false);
    Driver3D::CStateBlock paint;
    paint.setZWrite(false);
    paint.setZFunc(Driver3D::CompareLessEqual);
    paint.setStencilEnable(true);
    paint.setStencilFunc(Driver3D::CompareEqual);
    paint.setStencilRef(0);
    paint.setConstantColor(Util::CRGBA(255, 255, 255, 255));
    driver->setViewport(Driver3D::CViewport());
    driver->setupStateBlock(paint);
    driver->setVertexShader(&materialTransform);
    for (auto& caster : casters) caster->drawSolid(*driver);
    return endFrame();
  }

  // Pixels whose camera ray first meets the box on a face turned to the light, away from the
  // face's border.
  std::vector<int> litFacePixels(const CVector& centre, const CVector& half,
                                 const CVector& lightPosition) const {
    std::vector<int> pixels;
    const float lo[3] = {centre.x - half.x, centre.y - half.y, centre.z - half.z};
    const float hi[3] = {centre.x + half.x, centre.y + half.y, centre.z + half.z};
    for (int py = 0; py < height(); ++py)
      for (int px = 0; px < width(); ++px) {
        const CVector w = wallPointAt(px, py);
        // Scaled so that z is 1, which makes the ray parameter equal to the depth of the point.
        const float d[3] = {w.x / WallDepth, w.y / WallDepth, 1.0f};
        float entry = 0.0f, exit = 1e9f;
        int axis = -1;
        for (int k = 0; k < 3; ++k) {
          if (std::fabs(d[k]) < 1e-9f) {
            // An entry beyond the initial exit of 1e9 marks a miss, which the check after the loop
            // drops.
            if (lo[k] > 0.0f || hi[k] < 0.0f) entry = 2e9f;
            continue;
          }
          float a = lo[k] / d[k], b = hi[k] / d[k];
          if (a > b) std::swap(a, b);
          // The slab entered last is the face the ray meets first, so its axis is remembered. It
          // stays -1 if no slab is entered in front of the camera.
          if (a > entry) entry = a, axis = k;
          exit = std::min(exit, b);
        }
        if (axis < 0 || entry > exit) continue;
        const float hit[3] = {d[0] * entry, d[1] * entry, d[2] * entry};
        bool inner = true;
        for (int k = 0; k < 3; ++k)
          if (k != axis) inner = inner && hit[k] > lo[k] + Margin && hit[k] < hi[k] - Margin;
        const float toLight[3] = {lightPosition.x - hit[0], lightPosition.y - hit[1],
                                  lightPosition.z - hit[2]};
        // A ray going up an axis enters through the low face, whose normal points down it. For a
        // box at z 4 to 6 seen head on, entry is 4 and the normal is -z; a light at z 0 gives -1 *
        // -4 = 4, so the face is lit.
        const float outward = d[axis] > 0.0f ? -1.0f : 1.0f;
        // The threshold leaves out faces the light sees almost edge on, where the result could tip
        // either way.
        if (inner && outward * toLight[axis] > 0.05f) pixels.push_back(py * width() + px);
      }
    return pixels;
  }

  Driver3D::CVertexShader materialTransform;
};

struct CLitCasterCase {
  CVector lightPosition, centre, half;
  bool isStatic;
};

class LitCasterFaceTest : public LitCasterTest,
                          public ::testing::WithParamInterface<CLitCasterCase> {};

TEST_P(LitCasterFaceTest, FacesTurnedToTheLightStayLit) {
  const CLitCasterCase& c = GetParam();
  placeLight(c.lightPosition);
  addCaster(c.centre, c.half, c.isStatic);
  const std::vector<int> lit = litFacePixels(c.centre, c.half, c.lightPosition);
  ASSERT_GT(lit.size(), 30u);
  const std::vector<uint32_t> pixels = casterFrame();
  int shadowed = 0;
  // Counted into one number, so a broken face gives one message and not one for each pixel.
  for (int i : lit) shadowed += isWhite(pixels[size_t(i)]) ? 0 : 1;
  EXPECT_EQ(shadowed, 0) << "of " << lit.size() << " pixels on faces the light reaches";
}

// In all three cases the light's z is below that of the box's front face (0 < 4, 1 < 4.2, 2 < 5),
// so the face seen by the camera is a lit one.
INSTANTIATE_TEST_SUITE_P(Casters, LitCasterFaceTest,
                         ::testing::Values(CLitCasterCase{CVector(2, 3, 0), CVector(0, 0, 5),
                                                          CVector(1, 1, 1), false},
                                           CLitCasterCase{CVector(-2, 3, 1), CVector(1.5f, 0.2f, 5),
                                                          CVector(0.6f, 1.4f, 0.8f), false},
                                           CLitCasterCase{CVector(-3, -2, 2), CVector(1, 1, 6),
                                                          CVector(1, 0.5f, 1), true}));

// ---- what is drawn, in which order and state ----

class StencilDrawOrderTest : public StencilShadowTest {
 protected:
  // The order of the two calls matters: the moving caster becomes relation 0 and the static one
  // relation 1, and the tests below index by that.
  void SetUp() override {
    StencilShadowTest::SetUp();
    placeLight(lightPosition);
    moving = addCaster(CVector(-1, 0.5f, 5), CVector(0.5f, 0.5f, 0.5f));
    fixed = addCaster(CVector(1.5f, -0.5f, 6), CVector(0.5f, 1, 0.5f), true);
  }
  // The log is cleared first and recording covers the volume call alone, so the result holds the
  // volume draws of a single frame.
  std::vector<CDrawRecord> record(bool shadowsOnly) {
    recorder->draws.clear();
    beginFrame();
    recorder->recording = true;
    light->renderStencilShadows(context, fullScreen(), list, shadowsOnly);
    recorder->recording = false;
    endFrame();
    return recorder->draws;
  }
  // The relation's lists are filled while rendering, so this and capOf are meaningful after a
  // recorded frame.
  size_t edgesOf(int caster) const { return list[size_t(caster)]->getSilhouetteEdges().size(); }
  size_t capOf(int caster) const { return list[size_t(caster)]->getCapIndices().size(); }

  const CVector lightPosition{0.5f, 3, 1};
  CCaster* moving = nullptr;
  CCaster* fixed = nullptr;
};

TEST_F(StencilDrawOrderTest, SidesThenFarThenNearCapsInBothOrientations) {
  const std::vector<CDrawRecord> draws = record(false);

  // Two casters, three parts and two orientations make 12 draws.
  ASSERT_EQ(draws.size(), 12u);
  const uint32_t e0 = uint32_t(edgesOf(0)), e1 = uint32_t(edgesOf(1));
  const uint32_t c0 = uint32_t(capOf(0)), c1 = uint32_t(capOf(1));
  ASSERT_GT(e0, 0u);
  ASSERT_GT(e1, 0u);
  // The light's index buffer holds, caster after caster, 6 indices per edge and then the cap. With
  // 6 edges and 18 cap indices for caster 0, its cap would start at 36 and the sides of caster 1
  // at 54.
  const uint32_t capStart0 = 6 * e0, sideStart1 = capStart0 + c0, capStart1 = sideStart1 + 6 * e1;
  struct CExpected {
    const char* part;
    int cull;
    int depthFailOp;
    uint32_t firstIndex, numTriangles, baseVertex;
  };
  // An edge gives a quad of 4 vertices and 2 triangles, hence 2 * e and a base vertex of 4 * e0.
  // Far and near caps use the same index ranges; the far end has to face the other way to close
  // the volume, so its culling is swapped while the increment still comes first.
  const CExpected expected[12] = {
      {"sides A", CullCounterClockwise, StencilIncr, 0, 2 * e0, 0},
      {"sides A", CullCounterClockwise, StencilIncr, sideStart1, 2 * e1, 4 * e0},
      {"sides B", CullClockwise, StencilDecr, 0, 2 * e0, 0},
      {"sides B", CullClockwise, StencilDecr, sideStart1, 2 * e1, 4 * e0},
      {"far caps A", CullClockwise, StencilIncr, capStart0, c0 / 3, 0},
      {"far caps A", CullClockwise, StencilIncr, capStart1, c1 / 3, 0},
      {"far caps B", CullCounterClockwise, StencilDecr, capStart0, c0 / 3, 0},
      {"far caps B", CullCounterClockwise, StencilDecr, capStart1, c1 / 3, 0},
      {"near caps A", CullCounterClockwise, StencilIncr, capStart0, c0 / 3, 0},
      {"near caps A", CullCounterClockwise, StencilIncr, capStart1, c1 / 3, 0},
      {"near caps B", CullClockwise, StencilDecr, capStart0, c0 / 3, 0},
      {"near caps B", CullClockwise, StencilDecr, capStart1, c1 / 3, 0},
  };
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(std::string(expected[i].part) + " of caster " + std::to_string(i % 2));
    const CDrawRecord& draw = draws[i];
    EXPECT_EQ(draw.cull, expected[i].cull);
    EXPECT_EQ(draw.depthFailOp, expected[i].depthFailOp);
    EXPECT_EQ(draw.firstIndex, expected[i].firstIndex);
    EXPECT_EQ(draw.numTriangles, expected[i].numTriangles);
    EXPECT_EQ(draw.baseVertex, expected[i].baseVertex);
    EXPECT_TRUE(draw.stencil);
    EXPECT_EQ(draw.colourMask, 0u);
    EXPECT_FALSE(draw.blend);
    CCaster* caster = i % 2 ? fixed : moving;
    const bool side = i < 4, far = i >= 4 && i < 8;
    // Sides come from the light's buffer, caps from the caster's own.
    if (side)
      EXPECT_EQ(draw.vertices, draws[0].vertices);
    else
      EXPECT_NE(draw.vertices, draws[0].vertices);
    // A static caster's vertices are already in world space, so its placement must not be applied
    // again.
    const CMatrix34& placement =
        caster->isStatic() ? CMatrix34::Identity : caster->getWorldMatrix();
    if (!far) {
      EXPECT_EQ(draw.model, placement);
    } else {
      // A far-cap corner lands 150 times as far from the light as the corner itself.
      const CVector corner = caster->record->positions[0];
      const CVector world = placement * corner;
      EXPECT_TRUE(near(draw.model * corner, lightPosition + 150.0f * (world - lightPosition)));
    }
  }
}

TEST_F(StencilDrawOrderTest, TheCallersProjectionComesBack) {
  beginFrame();
  Util::CMatrix4 before, after;
  // Set after beginFrame, so the frame's own camera set-up cannot replace it before the volumes
  // are drawn.
  driver->setProjectionMatrix(before);
  light->renderStencilShadows(context, fullScreen(), list, false);
  driver->getProjectionMatrix(after);
  endFrame();
  EXPECT_EQ(after, before);
}

TEST_F(StencilDrawOrderTest, SilhouettesAreComputedOncePerRelationFromTheLightInTheirSpace) {
  // Two frames must cost one silhouette per caster, as the second reuses the stored result.
  record(false);
  record(false);
  EXPECT_EQ(moving->silhouetteCalls, 1);
  EXPECT_EQ(fixed->silhouetteCalls, 1);
  EXPECT_EQ(moving->lastMode, Engine::ShadowCapIndexMode);
  // The moving caster is only shifted, by (-1, 0.5, 5), so it should be given the light at (1.5,
  // 2.5, -4). The static one gets the world position unchanged.
  EXPECT_TRUE(near(moving->lastLight, moving->getInvertedWorldMatrix() * lightPosition));
  EXPECT_TRUE(near(fixed->lastLight, lightPosition));
  // Clearing one relation must not disturb the other, so the static caster's count stays at 1.
  list[0]->clearFlags();
  record(false);
  EXPECT_EQ(moving->silhouetteCalls, 2);
  EXPECT_EQ(fixed->silhouetteCalls, 1);
}

TEST_F(StencilDrawOrderTest, ContextSwitchesLeaveOutTheirPartInBothOrientations) {
  struct CCase {
    int switchIndex;
    std::vector<uint32_t> trianglesOfCaster0;  // in draw order
  };
  record(false);  // fills the relations' lists
  const uint32_t side0 = 2 * uint32_t(edgesOf(0)), cap0 = uint32_t(capOf(0)) / 3;
  const CCase cases[] = {
      {Engine::DebugSidesSwitch, {cap0, cap0, cap0, cap0}},
      {Engine::DebugFarCapsSwitch, {side0, side0, cap0, cap0}},
      {Engine::DebugNearCapsSwitch, {side0, side0, cap0, cap0}},
  };
  for (const CCase& test : cases) {
    SCOPED_TRACE(test.switchIndex);
    // One part is off at a time and is switched on again after the frame, so the cases do not
    // affect each other.
    context.debugDisplay.switches[test.switchIndex] = 0;
    const std::vector<CDrawRecord> draws = record(false);
    context.debugDisplay.switches[test.switchIndex] = 1;
    ASSERT_EQ(draws.size(), 8u);
    // Draws alternate between the casters, so the even ones belong to caster 0. Leaving out far or
    // near caps gives the same counts; the extrusion check below tells the two apart.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(draws[2 * i].numTriangles, test.trianglesOfCaster0[i]);
    // The far caps are the only ones drawn with an extrusion.
    const bool farCapsDrawn = test.switchIndex != Engine::DebugFarCapsSwitch;
    bool extruded = false;
    // The far-cap matrix scales by 150, while a plain placement here has 1 in this element, so 100
    // separates them.
    for (const CDrawRecord& draw : draws) extruded = extruded || draw.model.getI().x > 100.0f;
    EXPECT_EQ(extruded, farCapsDrawn);
  }
}

TEST_F(StencilDrawOrderTest, DebugViewDrawsAdditiveColoursThenWhiteWireframe) {
  context.debugDisplay.colours[0] = Util::CRGBA(10, 20, 30, 255);
  context.debugDisplay.colours[1] = Util::CRGBA(40, 50, 60, 255);
  const std::vector<CDrawRecord> draws = record(true);
  // The 12 volume draws come twice, first solid and then as wireframe.
  ASSERT_EQ(draws.size(), 24u);
  for (size_t i = 0; i < draws.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(draws[i].stencil);
    const bool wire = i >= 12;
    // The colour changes after both casters are drawn: draws 0 and 1 take the first, 2 and 3 the
    // second, 4 and 5 the first again.
    const bool first = (i % 12) / 2 % 2 == 0;
    EXPECT_EQ(draws[i].fill, wire ? Driver3D::FillWireframe : Driver3D::FillSolid);
    EXPECT_EQ(draws[i].blend, !wire);
    const Util::CRGBA colour = wire    ? Util::CRGBA(255, 255, 255, 255)
                               : first ? context.debugDisplay.colours[0]
                                       : context.debugDisplay.colours[1];
    EXPECT_EQ(draws[i].colour, colour);
  }
  // The flag is set after the device was created, so the renderer has to ask for the caps while
  // drawing.
  recorder->pixelShader14 = true;
  EXPECT_EQ(record(true).size(), 12u) << "no wireframe on pixel shader 1.4 devices";
}

TEST_F(StencilDrawOrderTest, NothingIsDrawnWithoutEdgesOrOutsideTheRectangle) {
  Engine::CScreenRect empty;
  recorder->draws.clear();
  beginFrame();
  recorder->recording = true;
  light->renderStencilShadows(context, empty, list, false);
  recorder->recording = false;
  endFrame();
  EXPECT_TRUE(recorder->draws.empty());
  // An empty rectangle has to be rejected before any silhouette work is done, not just before
  // drawing.
  EXPECT_EQ(moving->silhouetteCalls, 0);

  // Inside a closed caster the light faces none of its triangles: no edge, no cap.
  placeLight(CVector(1.5f, -0.5f, 6));
  const Engine::TLightInfoList inside = {list[1]};
  recorder->draws.clear();
  beginFrame();
  recorder->recording = true;
  light->renderStencilShadows(context, fullScreen(), inside, false);
  recorder->recording = false;
  endFrame();
  EXPECT_TRUE(recorder->draws.empty());
}

TEST(ShadowVolumeGeometry, SideQuadJoinsTheEdgeToItsExtrusion) {
  const CVector light(1, 2, 3);
  // Start and end lie (1, 0, 0) and (1, 1, 0) away from the light. Times 150 and added to the
  // light, they become (151, 2, 3) and (151, 152, 3).
  const Engine::CSilhouetteSegment edge{CVector(2, 2, 3), CVector(2, 3, 3)};
  CVector vertices[4];
  uint16_t indices[6];
  Engine::writeSideQuad(edge, light, vertices, indices, 8);
  EXPECT_EQ(vertices[0], edge.start);
  EXPECT_EQ(vertices[1], edge.end);
  EXPECT_TRUE(near(vertices[2], CVector(151, 2, 3)));
  EXPECT_TRUE(near(vertices[3], CVector(151, 152, 3)));
  // The offsets 2, 1, 0 and 2, 3, 1 are added to the first vertex number, 8. Both triangles run
  // the shared diagonal in opposite directions, so they face the same way.
  const uint16_t expected[6] = {10, 9, 8, 10, 11, 9};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(indices[k], expected[k]);
  // The far caps use this matrix and the sides use the quad, so both must extrude equally or the
  // volume would have a gap at its far end.
  EXPECT_TRUE(near(Engine::makeExtrusionMatrix(light) * edge.end, vertices[3]));
}

}  // namespace

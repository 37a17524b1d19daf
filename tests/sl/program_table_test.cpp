// A table of shade trees, each compiled through the driver: its two program texts against
// reviewed golden files, and its pixels drawn full screen and read back.
//
// Set QARVEL_WRITE_GOLDEN=1 to write the golden files anew (then review them by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "driver3d/texture_proc.h"
#include "program_fixture.h"
#include "sl/error_shade_tree.h"
#include "sl/node.h"
#include "sl/shader_build_options.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "util/math/vector.h"

using namespace SL;
using SLTest::blueOf;
using SLTest::greenOf;
using SLTest::redOf;
using Util::CRGBA;
using Util::CSmartPtr;

namespace {

// Colours by quadrant of the unit square: top-left, top-right, bottom-left, bottom-right.
class CQuadrants : public Driver3D::I2DTexFn {
 public:
  CQuadrants(CRGBA tl, CRGBA tr, CRGBA bl, CRGBA br) : colours{tl, tr, bl, br} {}
  CRGBA getTexel(float u, float v) override { return colours[(u >= 0.5f) + 2 * (v >= 0.5f)]; }
  CRGBA colours[4];
};

// The colour of the face a direction points at: +X red, -X green, any other face blue.
class CFaceColours : public Driver3D::ICubicTextureFn {
 public:
  CRGBA getTexel(const Util::CVector& d) override {
    if (std::fabs(d.x) >= std::fabs(d.y) && std::fabs(d.x) >= std::fabs(d.z))
      return d.x > 0 ? CRGBA(255, 0, 0) : CRGBA(0, 255, 0);
    return CRGBA(0, 0, 255);
  }
};

const CRGBA Red(255, 0, 0), Green(0, 255, 0), Blue(0, 0, 255), White(255, 255, 255);
const CRGBA DarkRed(51, 0, 0), DarkGreen(0, 51, 0), DarkBlue(0, 0, 51);
const CRGBA Background(64, 64, 64);

CShaderTexture* quadrants(CRGBA tl, CRGBA tr, CRGBA bl, CRGBA br) {
  return new CShaderTextureFromPtr(
      new Driver3D::CTexture2DProc(new CQuadrants(tl, tr, bl, br), 2, 2, "quadrants"));
}

CShaderTexture* faceCube() {
  return new CShaderTextureFromPtr(new Driver3D::CCubicTextureProc(new CFaceColours, 4, "faces"));
}

// Float bits holding four bytes, for byte components of a vertex.
float packBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  float f;
  std::memcpy(&f, bytes, sizeof(f));
  return f;
}

// Texture coordinates (u, v) of the four strip corners: u grows right, v down.
const float CornerU[4] = {0, 0, 1, 1};
const float CornerV[4] = {1, 0, 1, 0};

constexpr uint32_t TwoSets(uint32_t floatsOfSet1) {
  return Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 2) |
         Driver3D::texCoordFormat(1, floatsOfSet1);
}

// Set 0 unused (two zeros), set 1 from the corner's (u, v).
std::vector<std::vector<float>> setOne(const std::function<std::vector<float>(float, float)>& f) {
  std::vector<std::vector<float>> rest;
  for (int k = 0; k < 4; ++k) {
    std::vector<float> v = {0, 0};
    for (float x : f(CornerU[k], CornerV[k])) v.push_back(x);
    rest.push_back(v);
  }
  return rest;
}

using TPixels = std::vector<uint32_t>;

struct Probe {
  int x, y;
  CRGBA colour;
};

struct ProgramCase {
  const char* name;
  std::function<CNode*()> tree;
  std::function<void(CShaderBuildOptions&)> options;
  bool fog;
  uint32_t format;
  std::vector<std::vector<float>> vertices;  // after the position
  // Called before the draw (driver states, context).
  std::function<void(Driver3D::IDriver&, CShadingContext&)> prepare;
  // (x, y, expected colour) on the 64 x 48 target; alpha ignored.
  std::vector<Probe> expected;
};

void noOptions(CShaderBuildOptions&) {}
void noPreparation(Driver3D::IDriver&, CShadingContext&) {}

const char* const SkinningCode =
    "float3 skinned = vertex.SkinWeight[0] * mul(BoneMatrixArray[vertex.SkinPalette.x], "
    "vertex.Position)\n"
    "               + vertex.SkinWeight[1] * mul(BoneMatrixArray[vertex.SkinPalette.y], "
    "vertex.Position);\n"
    "vertex.Position = float4(skinned, 1.f);\n";

std::vector<ProgramCase> programCases() {
  return {
      {"constant_colour",
       [] { return constantNode(0.25f, 0.5f, 0.75f, 1); },
       noOptions,
       false,
       Driver3D::VertexPosition,
       {},
       noPreparation,
       {{5, 5, CRGBA(64, 128, 191)}, {60, 44, CRGBA(64, 128, 191)}}},
      {"texture_lookup",
       [] { return texLookup(quadrants(Red, Green, Blue, White), 0); },
       noOptions,
       false,
       Driver3D::VertexPosition | TwoSets(2),
       setOne([](float u, float v) {
         return std::vector<float>{u, v};
       }),
       noPreparation,
       {{16, 12, Red}, {48, 12, Green}, {16, 36, Blue}, {48, 36, White}}},
      // Homogeneous coordinates with w = 2: only the division brings them back to the square.
      {"projective_lookup",
       [] {
         return generatorNode(1, KindLookup, TypeFloat4, quadrants(Red, Green, Blue, White), 1, 0,
                              {}, true);
       },
       noOptions,
       false,
       Driver3D::VertexPosition | TwoSets(4),
       setOne([](float u, float v) {
         return std::vector<float>{2 * u, 2 * v, 0, 2};
       }),
       noPreparation,
       {{16, 12, Red}, {48, 12, Green}, {16, 36, Blue}, {48, 36, White}}},
      // Model 1.4 has no division in the text: the patched code divides the coordinates.
      {"projective_interpolant_ps14",
       [] { return generatorNode(1, KindInterpolant, TypeFloat3, nullptr, 1, 0, {}, true); },
       [](CShaderBuildOptions& o) { o.ps20 = 0; },
       false,
       Driver3D::VertexPosition | TwoSets(4),
       setOne([](float u, float v) {
         return std::vector<float>{2 * u, 2 * v, 0, 2};
       }),
       noPreparation,
       {{16, 12, CRGBA(64, 64, 255)}, {48, 36, CRGBA(191, 191, 255)}}},
      // The driver fogs by the pixel's depth (table fog, which on this device wins over the
      // program's Fog output): a fog that ends before the quad leaves only the fog colour.
      {"fog",
       [] { return constantNode(0.25f, 0.5f, 0.75f, 1); },
       noOptions,
       true,
       Driver3D::VertexPosition,
       {},
       [](Driver3D::IDriver& driver, CShadingContext& context) {
         Driver3D::CFogDesc fog;
         fog.enabled = true;
         fog.colour = CRGBA(255, 255, 0);
         fog.start = 0;
         fog.end = 0.25f;
         driver.setFog(fog);
         context.FogVector = Util::CVector4(0, 0, 0, 1);
       },
       {{5, 5, CRGBA(255, 255, 0)}, {60, 44, CRGBA(255, 255, 0)}}},
      // Left corners follow bone 0 (identity); right corners half bone 0, half bone 1 (one
      // unit to the left): the right edge lands at x = 0.5, pixel 48.
      {"skinning_two_bones",
       [] { return constantNode(0, 1, 0, 1); },
       [](CShaderBuildOptions& o) {
         o.skinning = true;
         o.extraVertexCode = SkinningCode;
         o.namedVertexParams.push_back({"BoneMatrixArray", new CShaderParamBoneArray});
       },
       false,
       Driver3D::VertexPosition | Driver3D::VertexSkinPalette | Driver3D::VertexSkinWeight |
           Driver3D::VertexNormal | Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3),
       {{packBytes(0, 0, 0, 0), 1, 0, 0, 0, 0, 1, 1, 0, 0},
        {packBytes(0, 0, 0, 0), 1, 0, 0, 0, 0, 1, 1, 0, 0},
        {packBytes(0, 1, 0, 0), 0.5f, 0.5f, 0, 0, 0, 1, 1, 0, 0},
        {packBytes(0, 1, 0, 0), 0.5f, 0.5f, 0, 0, 0, 1, 1, 0, 0}},
       [](Driver3D::IDriver&, CShadingContext& context) {
         Util::CMatrix34 left;
         left.setTrans(-1, 0, 0);
         context.BoneMatrices = {Util::CMatrix34(), left};
       },
       {{40, 24, Green}, {56, 24, Background}}},
      // Alpha test against 128 keeps what alpha-from-colour made 1: black alone goes.
      {"alpha_from_colour",
       [] { return texLookup(quadrants(CRGBA(0, 0, 0), DarkRed, DarkGreen, DarkBlue), 0); },
       [](CShaderBuildOptions& o) {
         o.alphaFromColor = true;
         o.alphaTest = true;
       },
       false,
       Driver3D::VertexPosition | TwoSets(2),
       setOne([](float u, float v) {
         return std::vector<float>{u, v};
       }),
       noPreparation,
       {{16, 12, Background}, {48, 12, DarkRed}, {16, 36, DarkGreen}, {48, 36, DarkBlue}}},
      {"cube_lookup",
       [] { return dependentTexLookup(vertexTexCoord(0), faceCube()); },
       noOptions,
       false,
       Driver3D::VertexPosition | TwoSets(3),
       setOne([](float u, float) {
         return std::vector<float>{2 * u - 1, 0, 0.25f};
       }),
       noPreparation,
       {{8, 24, Green}, {56, 24, Red}}},
      {"error_tree",
       [] { return buildNullShadeTree(); },
       noOptions,
       false,
       Driver3D::VertexPosition | Driver3D::VertexNormal | Driver3D::texCoordSetCount(1) |
           Driver3D::texCoordFormat(0, 3),
       {},
       noPreparation,
       {}},
  };
}

std::string goldenPath(const std::string& name, const char* stage) {
  return std::string(QARVEL_TEST_DATA) + "/sl/programs/" + name + "." + stage + ".hlsl";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void checkGolden(const std::string& name, const char* stage, const std::string& text) {
  const std::string path = goldenPath(name, stage);
  if (std::getenv("QARVEL_WRITE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(readFile(path), text) << path;
}

class ProgramTableTest : public SLTest::ProgramFixture {};

TEST_F(ProgramTableTest, TreesGiveTheirProgramTextsAndPixels) {
  for (const ProgramCase& c : programCases()) {
    SCOPED_TRACE(c.name);
    programs().compiles.clear();
    CSmartPtr<CNode> root = c.tree();
    CShaderBuildOptions options;
    options.vertexFormat = c.format;
    c.options(options);
    CShaderPass pass;
    EXPECT_TRUE(root->buildProgram(pass, *driver, c.fog, options));
    ASSERT_EQ(2u, programs().compiles.size());
    checkGolden(c.name, "vs", programs().lastSource("vs"));
    checkGolden(c.name, "ps", programs().lastSource("ps"));

    CSmartPtr<CShader> shader;
    EXPECT_TRUE(root->buildShader(shader, *driver, options));
    shader->compile(*driver);
    c.prepare(*driver, context);
    const TPixels pixels = drawFullScreen(*shader, c.format, c.vertices);
    driver->enableFog(false);
    for (const Probe& probe : c.expected) {
      const uint32_t p = pixelAt(pixels, probe.x, probe.y);
      EXPECT_NEAR(redOf(p), probe.colour.r, 3) << "at " << probe.x << ", " << probe.y;
      EXPECT_NEAR(greenOf(p), probe.colour.g, 3) << "at " << probe.x << ", " << probe.y;
      EXPECT_NEAR(blueOf(p), probe.colour.b, 3) << "at " << probe.x << ", " << probe.y;
    }
  }
}

}  // namespace

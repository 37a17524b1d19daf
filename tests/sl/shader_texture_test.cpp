/*
 * Checks how shader textures compare, report their type and find their driver texture, then the
 * specular cube maps, two shadow-map parameters and the stream form. A CShaderTextureFromPtr
 * carries its own texture, while the reflection, refraction, spot and shadow classes read a field
 * of CShadingContext at the moment of the call, so those textures are held in local smart pointers
 * meanwhile. Specular maps differ: the context receives them on demand and keeps them for later
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "driver3d/driver_textures.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_file.h"
#include "driver3d/texture_proc.h"
#include "matrix_driver.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/shader_texture.h"
#include "sl/shading_context.h"
#include "sl/sl_util.h"
#include "sl_test_util.h"
#include "tree_bytes.h"

using namespace SL;
using SLTest::expectNear;
using Util::CSmartPtr;
using Util::CVector4;

namespace {

class CFlatFn : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float, float) override { return Util::CRGBA(1, 2, 3, 4); }
};

// A texture that knows its size, as shadow maps do.
CSmartPtr<Driver3D::CTexture> sizedTexture(uint32_t width, uint32_t height) {
  return new Driver3D::CTexture2DProc(new CFlatFn, width, height, "sized");
}

// Makes a new object on each call, so two calls with one name give textures that differ by address
// but not by file or settings.
CSmartPtr<Driver3D::CTexture> fileTexture(const char* name) {
  return new Driver3D::CTexture2DFile(name, Driver3D::CTexture2DFile::ConvertRGBA);
}

bool fromPtrEqual(Driver3D::CTexture* a, Driver3D::CTexture* b) {
  CSmartPtr<CShaderTexture> x = new CShaderTextureFromPtr(a);
  CSmartPtr<CShaderTexture> y = new CShaderTextureFromPtr(b);
  return x->equals(*y);
}

}  // namespace

TEST(ShaderTextureFromPtr, EqualitySharesIdenticallyLoadedAndConfiguredTextures) {
  CSmartPtr<Driver3D::CTexture> a = fileTexture("wall.tga");
  CSmartPtr<Driver3D::CTexture> b = fileTexture("wall.tga");
  CSmartPtr<Driver3D::CTexture> other = fileTexture("floor.tga");
  EXPECT_TRUE(fromPtrEqual(a, a));
  EXPECT_TRUE(fromPtrEqual(a, b));
  EXPECT_FALSE(fromPtrEqual(a, other));
  b->setWrapU(Driver3D::CTexture::AddressClamp);
  EXPECT_FALSE(fromPtrEqual(a, b));
  // Wrap is put back first, so that the mip-map switch alone accounts for the next inequality.
  b->setWrapU(Driver3D::CTexture::AddressWrap);
  b->setMipMapOn(false);
  EXPECT_FALSE(fromPtrEqual(a, b));

  CSmartPtr<Driver3D::CTexture> bitmap = new Driver3D::CTexture2DBitmap;
  CSmartPtr<Driver3D::CTexture> bitmap2 = new Driver3D::CTexture2DBitmap;
  EXPECT_TRUE(fromPtrEqual(bitmap, bitmap));
  EXPECT_FALSE(fromPtrEqual(bitmap, bitmap2));
  // Two nulls are equal, and null against a texture is unequal from either side, so equals has to
  // cope with null in both operands.
  EXPECT_TRUE(fromPtrEqual(nullptr, nullptr));
  EXPECT_FALSE(fromPtrEqual(nullptr, a));
  EXPECT_FALSE(fromPtrEqual(a, nullptr));

  CSmartPtr<CShaderTexture> wrapper = new CShaderTextureFromPtr(a);
  EXPECT_FALSE(wrapper->equals(CShaderTextureReflect(0)));
  EXPECT_FALSE(CShaderTextureReflect(0).equals(*wrapper));
}

TEST(ShaderTextureFromPtr, TypeIsTheTexturesAndANullTextureIsNeverAsked) {
  CSmartPtr<Driver3D::CTexture> cube = Driver3D::normalizerCubeMap(8);
  CShaderTextureFromPtr wrapper(cube);
  EXPECT_EQ(wrapper.getTextureType(), TextureTypeCube);
  CShadingContext ctx;
  EXPECT_EQ(wrapper.getTexture(ctx), cube.get());
  EXPECT_EQ(wrapper.getTexture(), cube.get());
  EXPECT_THROW(CShaderTextureFromPtr(nullptr).getTextureType(), std::logic_error);
}

TEST(ShaderTextureFromPtr, PrepareUploadsTheTexture) {
  SLTest::CMatrixDriver driver;
  CSmartPtr<Driver3D::CTexture> t = fileTexture("wall.tga");
  CSmartPtr<CShaderTexture> wrapper = new CShaderTextureFromPtr(t);
  wrapper->prepare(driver);
  CShaderTextureShadowMap().prepare(driver);
  ASSERT_EQ(driver.uploads.size(), 1u);
  EXPECT_EQ(driver.uploads[0], t.get());
}

TEST(ShaderTextureFromContext, EachKindReadsItsFieldWhileTheTextureLives) {
  CShadingContext ctx;
  CShaderTextureReflect reflect(TextureTypeRenderableCube);
  CShaderTextureRefract refract(TextureType2D);
  CShaderTextureSpot spot;
  CShaderTextureShadowMap shadow;
  EXPECT_EQ(reflect.getTexture(ctx), nullptr);
  EXPECT_EQ(shadow.getTexture(ctx), nullptr);
  EXPECT_EQ(spot.getTextureType(), TextureTypeCube);
  EXPECT_EQ(shadow.getTextureType(), TextureType2D);
  EXPECT_EQ(reflect.getTextureType(), TextureTypeRenderableCube);
  EXPECT_EQ(refract.getTextureType(), TextureType2D);
  {
    // The inner block owns the four textures. The context fields do not keep them alive, so
    // leaving the block destroys them, and the lookups after it must give null again instead of a
    // stale pointer.
    CSmartPtr<Driver3D::CTexture> a = fileTexture("a.tga"), b = fileTexture("b.tga");
    CSmartPtr<Driver3D::CTexture> c = fileTexture("c.tga"), d = fileTexture("d.tga");
    ctx.ReflectionTexture = a;
    ctx.RefractionTexture = b;
    ctx.SpotTexture = c;
    ctx.ShadowMap = d;
    EXPECT_EQ(reflect.getTexture(ctx), a.get());
    EXPECT_EQ(refract.getTexture(ctx), b.get());
    EXPECT_EQ(spot.getTexture(ctx), c.get());
    EXPECT_EQ(shadow.getTexture(ctx), d.get());
  }
  EXPECT_EQ(reflect.getTexture(ctx), nullptr);
  EXPECT_EQ(shadow.getTexture(ctx), nullptr);
}

TEST(ShaderTextureFromContext, EqualByClassAlone) {
  EXPECT_TRUE(CShaderTextureReflect(0).equals(CShaderTextureReflect(2)));
  EXPECT_FALSE(CShaderTextureReflect(0).equals(CShaderTextureRefract(0)));
  EXPECT_TRUE(CShaderTextureSpot().equals(CShaderTextureSpot()));
  EXPECT_FALSE(CShaderTextureSpot().equals(CShaderTextureShadowMap()));
  EXPECT_TRUE(CShaderTextureSpecularCubeMap().equals(CShaderTextureSpecularCubeMap()));
}

// ---- specular cube maps ----

namespace {

const std::string& nameOf(Driver3D::CTexture* t) { return t->getShareName(); }

}  // namespace

TEST(SpecularCubeMap, EntriesBySpecularity) {
  struct Case {
    float specularity;
    int entry;
    const char* name;
  };
  // The entry is specularity times 15 with the fraction dropped, and the exponent in the name is
  // 16 + 15 * entry: 0.5 gives 7.5, entry 7, and 16 + 105 = 121. Values outside 0 to 1 go to the
  // nearest end. NaN goes to entry 0, which has to be settled before the value can serve as an
  // index.
  const Case cases[] = {
      {1.0f, 15, "SpecCubeMap128:241.000000"},        {0.999f, 14, "SpecCubeMap128:226.000000"},
      {0.5f, 7, "SpecCubeMap128:121.000000"},         {0.0f, 0, "SpecCubeMap128:16.000000"},
      {1.5f, 15, "SpecCubeMap128:241.000000"},        {-1.0f, 0, "SpecCubeMap128:16.000000"},
      {std::nanf(""), 0, "SpecCubeMap128:16.000000"},
  };
  for (const Case& c : cases) {
    // A fresh context per case keeps a map made for an earlier case from filling the entry.
    CShadingContext ctx;
    ctx.Specularity = c.specularity;
    Driver3D::CTexture* map = CShaderTextureSpecularCubeMap().getTexture(ctx);
    EXPECT_EQ(ctx.SpecularCubeMaps[c.entry].get(), map) << c.specularity;
    EXPECT_EQ(nameOf(map), c.name) << c.specularity;
    // A second, separate wrapper gets the same map, so the cache belongs to the context.
    EXPECT_EQ(CShaderTextureSpecularCubeMap().getTexture(ctx), map) << "made once";
  }
}

TEST(SpecularCubeMap, AnEntryHasOneExponentWhicheverPathMakesItFirst) {
  SLTest::CMatrixDriver driver;
  CShadingContext drawnFirst;
  drawnFirst.Specularity = 1;
  Driver3D::CTexture* drawn = CShaderTextureSpecularCubeMap().getTexture(drawnFirst);
  // 0.94 * 15 = 14.1 selects entry 14, whose exponent is 16 + 15 * 14 = 226. Taking it from the
  // specularity itself would give 16 + 225 * 0.94 = 227.5, and the entry's content would then
  // depend on which draw came first.
  drawnFirst.Specularity = 0.94f;  // entry 14, made by a draw with another specularity
  CShaderTextureSpecularCubeMap().getTexture(drawnFirst);
  CShaderTextureSpecularCubeMap::preloadCubeMaps(drawnFirst, driver);
  // Preloading uploads the two maps made by draws as well as the fourteen it makes, and it leaves
  // existing entries in place.
  EXPECT_EQ(driver.uploads.size(), 16u);
  EXPECT_EQ(drawnFirst.SpecularCubeMaps[15].get(), drawn);

  CShadingContext preloaded;
  CShaderTextureSpecularCubeMap::preloadCubeMaps(preloaded, driver);
  for (int i = 0; i < CShadingContext::NumSpecularCubeMaps; ++i)
    EXPECT_EQ(nameOf(drawnFirst.SpecularCubeMaps[i]), nameOf(preloaded.SpecularCubeMaps[i])) << i;
  EXPECT_EQ(nameOf(preloaded.SpecularCubeMaps[1]), "SpecCubeMap128:31.000000");
}

TEST(SpecularCubeMap, EachCallMakesANewUncompressedTexture) {
  CSmartPtr<Driver3D::CTexture> a = specularCubeMap(128, 16);
  CSmartPtr<Driver3D::CTexture> b = specularCubeMap(128, 16);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->getShareName(), b->getShareName());
  EXPECT_FALSE(a->isCompressible());
  EXPECT_EQ(a->getTextureType(), TextureTypeCube);
  // The returned pointer is the sole owner, so no cache behind specularCubeMap holds the map;
  // sharing is left to the context.
  EXPECT_EQ(a->getRefCount(), 1);
}

TEST(SpecularCubeMap, TheLobeIsCentredOnPlusZ) {
  CMF lobe(1);
  EXPECT_EQ(lobe.getTexel({0, 0, 1}), Util::CRGBA(255, 255, 255, 255));
  EXPECT_EQ(lobe.getTexel({0, 0, 3}), Util::CRGBA(255, 255, 255, 255));
  EXPECT_EQ(lobe.getTexel({1, 0, 0}), Util::CRGBA(0, 0, 0, 255));
  EXPECT_EQ(lobe.getTexel({1, 0, -1}), Util::CRGBA(0, 0, 0, 255));
  EXPECT_EQ(lobe.getTexel({1, 0, 1}), Util::CRGBA(180, 180, 180, 255));  // cos 45 degrees
  CMF sharp(2);
  // Exponent 2 squares the cosine: 0.7071 squared is 0.5, and 127.5 is cut to 127.
  EXPECT_EQ(sharp.getTexel({1, 0, 1}), Util::CRGBA(127, 127, 127, 255));
}

// ---- shadow-map parameters ----

TEST(ShadowMapParams, DepthInColourMatrixWithHalfTexelBias) {
  CShadingContext ctx;
  ctx.ModelMatrix.setTrans(1, 2, 3);
  CVector4 rows[4];
  CShaderParamLocalToSpotShadowMapRGB rgb;
  EXPECT_EQ(rgb.getNumRows(), 4);
  rgb.getValue(ctx, rows);
  // With the translation (1, 2, 3), row 0 is model row 0 plus row 2, (1, 0, 1, 4); row 1 is row 2
  // minus row 1, (0, -1, 1, 1); rows 2 and 3 are twice row 2. A bias of 0.9 divided by the map
  // size is added to z of the first two rows, with 1 as the size when there is no map.
  expectNear(rows[0], CVector4(1, 0, 1.9f, 4), "no map row 0");
  expectNear(rows[1], CVector4(0, -1, 1.9f, 1), "no map row 1");
  expectNear(rows[2], CVector4(0, 0, 2, 6), "no map row 2");
  expectNear(rows[3], CVector4(0, 0, 2, 6), "no map row 3");

  // Unequal sides tell width from height: 0.9 / 100 = 0.009 in row 0 and 0.9 / 50 = 0.018 in row
  // 1.
  CSmartPtr<Driver3D::CTexture> map = sizedTexture(100, 50);
  ctx.ShadowMap = map;
  rgb.getValue(ctx, rows);
  expectNear(rows[0], CVector4(1, 0, 1.009f, 4), "100x50 row 0");
  expectNear(rows[1], CVector4(0, -1, 1.018f, 1), "100x50 row 1");
}

TEST(ShadowMapParams, OffsetInTextureCoordinates) {
  CShadingContext ctx;
  CVector4 out;
  CShadowMapOffset offset(5, 10);
  offset.getValue(ctx, &out);
  expectNear(out, CVector4(0, 0, 0, 0), "without a shadow map");
  CSmartPtr<Driver3D::CTexture> map = sizedTexture(100, 50);
  ctx.ShadowMap = map;
  offset.getValue(ctx, &out);
  // 5 / 100 across and 10 / 50 down; with no map there is no size to divide by, and the result is
  // zero.
  expectNear(out, CVector4(0.05f, 0.2f, 0, 0), "100x50");
  EXPECT_TRUE(offset.equals(CShadowMapOffset(5, 10)));
  EXPECT_FALSE(offset.equals(CShadowMapOffset(5, 11)));
}

// ---- stream ----

TEST(ShaderTextureStream, InsideShadeTreesTheWrappedTextureIsKept) {
  // Both registrations come before the read, which has to create nodes, wrappers and driver
  // textures from their class names.
  SLTest::registerSLClasses();
  Driver3D::registerTextureClasses();
  CSmartPtr<Driver3D::CTexture> wall = fileTexture("wall.tga");
  wall->setWrapV(Driver3D::CTexture::AddressMirror);
  CSmartPtr<CNode> root = mul(texLookup(new CShaderTextureFromPtr(wall), 0),
                              texLookup(new CShaderTextureSpecularCubeMap, 1));
  CSmartPtr<CNode> back = SLTest::readTree(SLTest::rawTreeBytes(root));
  CShaderTexture* wrapper = back->inputs[0].node->texture;
  EXPECT_TRUE(wrapper->equals(*root->inputs[0].node->texture));
  EXPECT_EQ(wrapper->getTextureType(), TextureType2D);
  EXPECT_TRUE(back->inputs[1].node->texture->equals(CShaderTextureSpecularCubeMap()));

  // On their own, shader textures store nothing.
  CSmartPtr<CShaderTexture> alone = new CShaderTextureFromPtr(wall);
  // One id byte, two for the zero and the length, and 21 for the name make 24, which leaves no
  // room for the texture inside.
  std::vector<uint8_t> bytes =
      SLTest::writeBytes([&](Util::IMStream& s) { serialTexturePtr(s, alone); });
  // Its id and its class named (0, length, name).
  EXPECT_EQ(bytes.size(), 1u + 2u + std::string("CShaderTextureFromPtr").size());
}

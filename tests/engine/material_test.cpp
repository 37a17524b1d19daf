// Material descriptions, the material base record and the two fixed materials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/texture_file.h"
#include "engine/material.h"
#include "engine/register_classes.h"
#include "sl/sl_util.h"
#include "engine_test_util.h"

namespace {

using Engine::CMaterial;
using Engine::CMaterialBase;
using Engine::CMaterialDesc;
using Engine::CNullMaterial;

using EngineTest::CBytes;

// A shared-object pointer that is null: its id 0, a byte.
CBytes& nullPointer(CBytes& bytes) { return bytes.id(0); }

// The record as raw bytes, so a test can compare it with a layout built by hand or pass it to
// readInto for a round trip.
std::vector<uint8_t> written(CMaterialBase& material) { return EngineTest::writeRecord(material); }

template <class T>
void readInto(T& material, const std::vector<uint8_t>& bytes) {
  EngineTest::readRecord(material, bytes);
}

// Pins the state of a description nobody has filled in. Other tests lean on it, since they set a
// few fields and take the rest as given here.
TEST(MaterialDescTest, Defaults) {
  const CMaterialDesc desc;
  EXPECT_TRUE(desc.lighted);
  EXPECT_FALSE(desc.transparent);
  EXPECT_FALSE(desc.double_sided);
  EXPECT_FALSE(desc.force_z_write);
  EXPECT_FALSE(desc.alpha_test);
  EXPECT_EQ(desc.alpha_test_threshold, 128);
  EXPECT_EQ(desc.colorWriteMask, 15);
  EXPECT_EQ(desc.src_blend, 1);
  EXPECT_EQ(desc.dest_blend, 1);
  EXPECT_EQ(desc.blendOp, 0);
  EXPECT_FLOAT_EQ(desc.specularity, 0.5f);
  EXPECT_FALSE(desc.specular_on);
  for (const CMaterialDesc::CEnvBlock* block : {&desc.reflection, &desc.refraction}) {
    EXPECT_FALSE(block->on);
    EXPECT_EQ(block->opacity, 0.0f);
    EXPECT_EQ(block->glossmode, 0);
    EXPECT_EQ(block->distortion, 0.0f);
    EXPECT_EQ(block->glossmap.get(), nullptr);
    EXPECT_EQ(block->color.get(), nullptr);
  }
  // A braced list in a range-for needs one element type, so every get() listed here has to return
  // the same pointer type. A member with another pointer type must be checked on its own.
  for (SL::CNode* node :
       {desc.ambient.get(), desc.emissive.get(), desc.diffuse.get(), desc.lightmap_alpha_test.get(),
        desc.normal.get(), desc.dudv.get(), desc.gloss.get(), desc.specularity_map.get(),
        desc.precomputed_ambient_factor.get(), desc.indirect_lighting_factor.get(),
        desc.direct_lighting_factor.get(), desc.custom_envmap.get()})
    EXPECT_EQ(node, nullptr);
  EXPECT_EQ(desc.aniso_tex.get(), nullptr);
  EXPECT_EQ(desc.custom_envmap_gloss_mode, 0);
  EXPECT_EQ(desc.chromatic_abberation, 0.0f);
}

// Assignment copies the two blocks by value but shares the nodes: the pointers compare equal, so a
// change made to a node through one description shows in the other.
TEST(MaterialDescTest, CopySharesNodesAndCopiesBlocks) {
  CMaterialDesc desc;
  desc.diffuse = SL::constantNode(1, 0, 0, 1);
  desc.reflection.on = true;
  desc.reflection.distortion = 0.3f;
  desc.reflection.color = SL::constantNode(0.5f);
  CMaterialDesc copy;
  copy = desc;
  EXPECT_EQ(copy.diffuse.get(), desc.diffuse.get());
  EXPECT_EQ(copy.reflection.color.get(), desc.reflection.color.get());
  EXPECT_TRUE(copy.reflection.on);
  EXPECT_FLOAT_EQ(copy.reflection.distortion, 0.3f);
}

// The result is a bit set. A diffuse node gives 2 if the write mask has a colour channel, and 1 if
// alpha test is on and the node's type carries alpha; ambient and normal together give 12. A
// float4 diffuse with alpha test and mask 15 therefore gives 1 + 2 = 3.
TEST(MaterialDescTest, ProvidedTerms) {
  struct Case {
    const char* what;
    int diffuseType;  // -1: no diffuse node
    bool alphaTest;
    uint8_t colourMask;
    bool ambient;
    bool normal;
    uint32_t expected;
  };
  // Neighbouring rows mostly change one input. Float3 loses the alpha bit that float4 and scalar
  // keep; mask 8 removes the colour bit but not the alpha bit; mask 4 shows that a single colour
  // channel is enough for the colour bit.
  const Case cases[] = {
      {"nothing set", -1, true, 15, false, false, 0},
      {"float4 diffuse, alpha test", SL::TypeFloat4, true, 15, false, false, 3},
      {"scalar diffuse, alpha test", SL::TypeScalar, true, 15, false, false, 3},
      {"float3 diffuse, alpha test", SL::TypeFloat3, true, 15, false, false, 2},
      {"float4 diffuse, no alpha test", SL::TypeFloat4, false, 15, false, false, 2},
      {"alpha-only mask", SL::TypeFloat3, false, 8, false, false, 0},
      {"alpha-only mask keeps the alpha term", SL::TypeFloat4, true, 8, false, false, 1},
      {"blue only", SL::TypeFloat3, false, 4, false, false, 2},
      {"ambient and normal", -1, false, 15, true, true, 12},
  };
  for (const Case& c : cases) {
    CMaterialDesc desc;
    if (c.diffuseType >= 0) {
      desc.diffuse = SL::constantNode(1, 1, 1, 1);
      // The node is always built the same way and its type is then overwritten, so the rows differ
      // in the type alone and not in the constant's value.
      desc.diffuse->type = c.diffuseType;
    }
    desc.alpha_test = c.alphaTest;
    desc.colorWriteMask = c.colourMask;
    if (c.ambient) desc.ambient = SL::constantNode(0.2f);
    if (c.normal) desc.normal = SL::constantNode(0, 0, 1, 0);
    EXPECT_EQ(desc.getProvidedTerms(), c.expected) << c.what;
  }
}

// The first argument admits reflection, the second refraction. A block counts if it is both
// admitted and switched on, and the result is the larger distortion, never below 0.
TEST(MaterialDescTest, MaxDistortion) {
  CMaterialDesc desc;
  desc.reflection.distortion = 0.4f;
  desc.refraction.distortion = 0.7f;
  EXPECT_EQ(desc.getMaxDistortion(true, true), 0.0f);  // both blocks off
  desc.reflection.on = true;
  EXPECT_FLOAT_EQ(desc.getMaxDistortion(true, true), 0.4f);
  desc.refraction.on = true;
  EXPECT_FLOAT_EQ(desc.getMaxDistortion(true, true), 0.7f);
  EXPECT_FLOAT_EQ(desc.getMaxDistortion(true, false), 0.4f);
  EXPECT_EQ(desc.getMaxDistortion(false, false), 0.0f);
  // With refraction alone admitted, its -1 loses to the floor of 0.
  desc.refraction.distortion = -1.0f;
  EXPECT_FLOAT_EQ(desc.getMaxDistortion(false, true), 0.0f);
}

// Fixes the byte layout: the derived tag, the base tag, a version byte of 1, the probe name, the
// mask texture, its coordinate set, the light map coordinate set, then three light map slots.
// Changing this order breaks records already written.
TEST(MaterialStreamTest, MaterialRecordBytes) {
  CMaterial material;
  material.probeName = "water";
  material.lightMaskTexCoordSet = 2;
  material.lightMapTexCoordSet = 1;
  CBytes expected;
  // The inner chain runs first and nullPointer returns the same builder, so the null id lands
  // between the name and the two integers.
  nullPointer(expected.text("ltam").text("btam").u8(1).str("water")).u32(2).u32(1);
  for (int map = 0; map < 3; ++map) nullPointer(expected);
  const std::vector<uint8_t> bytes = written(material);
  EXPECT_EQ(bytes, expected.bytes);

  CMaterial back;
  back.desc.lighted = false;
  readInto(back, bytes);
  EXPECT_EQ(back.probeName, "water");
  EXPECT_EQ(back.lightMaskTexCoordSet, 2);
  EXPECT_EQ(back.lightMapTexCoordSet, 1);
  // Writing the material again compares every stored field at once, including the null textures.
  EXPECT_EQ(written(back), bytes);
}

// Without a derived part the base tag starts at byte 0 and the version follows at byte 4, hence
// the minimum size of 5.
TEST(MaterialStreamTest, NullMaterialWritesTheBaseRecordAlone) {
  CNullMaterial material;
  const std::vector<uint8_t> bytes = written(material);
  ASSERT_GE(bytes.size(), 5u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "btam");
  EXPECT_EQ(bytes[4], 1);
}

// One texture sits in two fields. The pointer comparison near the end proves that reading restores
// one shared object and not two equal ones, while the empty middle slot shows that null entries
// keep their place.
TEST(MaterialStreamTest, TexturesComeBackShared) {
  Driver3D::registerTextureClasses();
  CMaterial material;
  Util::CSmartPtr<Driver3D::CTexture> mask = new Driver3D::CTexture2DFile("mask.png", 0);
  Util::CSmartPtr<Driver3D::CTexture> map = new Driver3D::CTexture2DFile("lightmap.png", 0);
  material.lightMaskMap = mask;
  material.lightMaps[0] = map;
  material.lightMaps[2] = mask;
  material.lightMapTexCoordSet = 3;

  CMaterial back;
  readInto(back, written(material));
  ASSERT_NE(back.lightMaskMap.get(), nullptr);
  ASSERT_NE(back.lightMaps[0].get(), nullptr);
  EXPECT_STREQ(back.lightMaskMap->getFileName(), "mask.png");
  EXPECT_STREQ(back.lightMaps[0]->getFileName(), "lightmap.png");
  EXPECT_EQ(back.lightMaps[1].get(), nullptr);
  EXPECT_EQ(back.lightMaps[2].get(), back.lightMaskMap.get());
  EXPECT_EQ(back.lightMapTexCoordSet, 3);
}

// A version 0 record ends after the mask's coordinate set. The later fields keep what the target
// held before: 7 in the preset material, the default -1 in the fresh one.
TEST(MaterialStreamTest, VersionZeroLeavesLightMapsUnset) {
  CBytes record;
  nullPointer(record.text("ltam").text("btam").u8(0).str("p")).u32(4);
  const std::vector<uint8_t>& bytes = record.bytes;
  CMaterial back;
  back.lightMapTexCoordSet = 7;  // a version-0 record does not touch it
  readInto(back, bytes);
  EXPECT_EQ(back.probeName, "p");
  EXPECT_EQ(back.lightMaskTexCoordSet, 4);
  EXPECT_EQ(back.lightMapTexCoordSet, 7);
  CMaterial fresh;
  readInto(fresh, bytes);
  EXPECT_EQ(fresh.lightMapTexCoordSet, -1);
  for (const auto& map : fresh.lightMaps) EXPECT_EQ(map.get(), nullptr);
}

// Version 2 is one above what the writer produces, and the reader must refuse it instead of
// guessing at the layout.
TEST(MaterialStreamTest, NewerVersionThrows) {
  CMaterial back;
  EXPECT_THROW(readInto(back, CBytes().text("ltam").text("btam").u8(2).u32(0).bytes),
               Util::EVersionException);
}

// After reading, the description is the target's own, here the defaults, so whoever loads a
// material has to supply it separately.
TEST(MaterialStreamTest, DescriptionIsNotStored) {
  CMaterialDesc desc;
  desc.transparent = true;
  desc.diffuse = SL::constantNode(1, 0, 0, 1);
  CMaterial material(desc);
  CMaterial back;
  readInto(back, written(material));
  EXPECT_FALSE(back.desc.transparent);
  EXPECT_EQ(back.desc.diffuse.get(), nullptr);
}

// The clone shares the diffuse node and matches the base fields, but firstFreeTexCoord is not
// carried over: the source has 4 and the copy 1. equalsBase still holds, so it does not compare
// that field.
TEST(MaterialTest, CloneCopiesBaseFieldsAndDescription) {
  CMaterialDesc desc;
  desc.double_sided = true;
  desc.diffuse = SL::constantNode(0, 1, 0, 1);
  Util::CSmartPtr<CMaterial> material = new CMaterial(desc);
  material->probeName = "mirror";
  material->lightMapTexCoordSet = 1;
  material->lightMaskTexCoordSet = 0;
  material->firstFreeTexCoord = 4;
  Util::CSmartPtr<Driver3D::CTexture> map = new Driver3D::CTexture2DFile("a.png", 0);
  material->lightMaps[1] = map;

  Util::CSmartPtr<CMaterialBase> copy = material->clone();
  auto* fixed = dynamic_cast<CMaterial*>(copy.get());
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(fixed->equalsBase(*material));
  EXPECT_EQ(fixed->firstFreeTexCoord, 1);
  EXPECT_TRUE(fixed->desc.double_sided);
  EXPECT_EQ(fixed->desc.diffuse.get(), desc.diffuse.get());
}

TEST(MaterialTest, EqualityOfFixedMaterials) {
  CMaterial a, b;
  // A CMaterial does not even equal itself, so equals cannot serve as an identity test for this
  // class.
  EXPECT_FALSE(a.equals(a));
  EXPECT_FALSE(a.equals(b));

  CNullMaterial n1, n2;
  EXPECT_TRUE(n1.equals(n2));
  EXPECT_FALSE(n1.equals(a));  // equal base fields, other class
  n2.probeName = "other";
  EXPECT_FALSE(n1.equals(n2));
  // The name is restored first so that the coordinate set is the one remaining difference.
  n2.probeName.clear();
  n2.lightMapTexCoordSet = 0;
  EXPECT_FALSE(n1.equals(n2));
}

// The constructor already supplies a diffuse node. Cloning yields a new null material of the same
// class and drops changes made to the source, such as the probe name.
TEST(MaterialTest, NullMaterialDrawsTheNullTreeAndClonesToDefaults) {
  CNullMaterial material;
  ASSERT_NE(material.desc.diffuse.get(), nullptr);
  material.probeName = "kept out";
  Util::CSmartPtr<CMaterialBase> copy = material.clone();
  ASSERT_NE(dynamic_cast<CNullMaterial*>(copy.get()), nullptr);
  EXPECT_TRUE(copy->probeName.empty());
  EXPECT_NE(copy->getClassId(), CMaterial::ClassId);
}

// Registration has to come first, because createClassInstance finds the class by its name. Each
// created object must report the name it was requested under.
TEST(MaterialTest, RegisteredByClassName) {
  Engine::registerClasses();
  for (const char* name : {"CMaterial", "CNullMaterial"}) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    std::string stored;
    object->getClassName(stored);
    EXPECT_EQ(stored, name);
  }
  // Equal addresses mean that getDefault hands out one shared object on both calls, not a new
  // material each time.
  EXPECT_EQ(&CMaterial::getDefault(), &CMaterial::getDefault());
  EXPECT_TRUE(CMaterial::getDefault().desc.lighted);
}

}  // namespace

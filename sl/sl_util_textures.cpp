// The builders that take driver textures: each wraps its texture in a shader texture first.
#include "driver3d/driver_textures.h"
#include "driver3d/texture_file.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl/sl_util_internal.h"

namespace SL {

namespace {

// These lists hold one entry, which the bodies read as Param0.
TParamList lightPos() { return {new CShaderParamLightPos}; }
TParamList viewer() { return {new CShaderParamLocalViewer}; }
TParamList byIndex(int index) { return {new CShaderParamByIndex(index)}; }

}  // namespace

// Null stays null, which lets the geometric builders below fall back to a plain interpolant. Each
// call makes a new wrapper, even for the same texture.
CShaderTexture* wrapTexture(Driver3D::CTexture* texture) {
  return texture ? new CShaderTextureFromPtr(texture) : nullptr;
}

CNode* lookupTable2D(CNode* u, CNode* v, Driver3D::CTexture* texture) {
  // u supplies the x component of its node and v the y component of its own, following
  // combineXYZW.
  CNode* node = dependentTexLookup(combineXYZW(u, v), wrapTexture(texture));
  // Replaces the position that dependentTexLookup recorded with one for this builder.
  node->sourceLine = 116;
  return node;
}

CNode* dependentTexLookup(CNode* coordinates, Driver3D::CTexture* texture) {
  // The wrapped pointer selects the CShaderTexture overload, so this does not call itself. The
  // other forwarding functions work the same way.
  return dependentTexLookup(coordinates, wrapTexture(texture));
}

CNode* projectiveTexLookup(CNode* coordinates, Driver3D::CTexture* texture) {
  return projectiveTexLookup(coordinates, wrapTexture(texture));
}

CNode* reflectLookup(Driver3D::CTexture* texture) { return reflectLookup(wrapTexture(texture)); }

CNode* refractLookup(Driver3D::CTexture* texture, float eta) {
  return refractLookup(wrapTexture(texture), eta);
}

CNode* screenProjectTex(Driver3D::CTexture* texture, CShaderParam* scale) {
  return screenProjectTex(wrapTexture(texture), scale);
}

CNode* screenProjectTexDistorted(Driver3D::CTexture* texture, float k, CShaderParam* scale) {
  return screenProjectTexDistorted(wrapTexture(texture), k, scale);
}

// The channel fills the set number in the body of mode 11, which adds the indexed param to those
// coordinates.
CNode* fileTexLookupOffset(const char* fileName, unsigned channel, int index, unsigned conversion) {
  return generatorNode(520, KindLookup, TypeFloat4,
                       wrapTexture(new Driver3D::CTexture2DFile(fileName, conversion)), 11,
                       int(channel), byIndex(index));
}

// Mode 2 subtracts the light position, Param0, from the vertex and multiplies each axis by Param1,
// so the order is fixed. A distance of 5 with a factor of 0.1 gives the coordinate 0.5.
CNode* lightAttenuationLookup(Driver3D::CTexture* texture) {
  return generatorNode(532, KindLookup, TypeFloat4, wrapTexture(texture), 2, 0,
                       {new CShaderParamLightPos, new CShaderParamLightAtten});
}

// Mode 23 does not normalize the rotated view vector. A cube map lookup depends on direction
// alone, so the length does not matter and the normalizer map returns the unit vector.
CNode* normalizedWorldViewVector(unsigned cubeSize) {
  CNode* node = generatorNode(
      341, KindLookup, TypeFloat4, wrapTexture(Driver3D::normalizerCubeMap(cubeSize)), 23, 0,
      {new CShaderParamLocalViewer, new CShaderParamNormalModelRow(0),
       new CShaderParamNormalModelRow(1), new CShaderParamNormalModelRow(2)});
  // Set on the lookup itself, where biasX2() would add a node.
  node->biasX2 = true;
  return node;
}

// ---- geometric vectors ----

CNode* vertexNormal(Driver3D::CTexture* t) { return geometricVector(544, wrapTexture(t), 9, {}); }

// Mode 35 takes the cross product of normal and tangent, so the vertex needs no binormal of its
// own.
CNode* vertexBinormal(Driver3D::CTexture* t) {
  return geometricVector(558, wrapTexture(t), 35, {});
}

CNode* vertexTangent(Driver3D::CTexture* t) { return geometricVector(572, wrapTexture(t), 10, {}); }

// Generates the same coordinates as vertexTangent; only the recorded position differs.
CNode* vertexTangent2(Driver3D::CTexture* t) {
  return geometricVector(594, wrapTexture(t), 10, {});
}

CNode* tangentSpaceLightVector(Driver3D::CTexture* t) {
  return geometricVector(582, wrapTexture(t), 3, lightPos());
}

// Mode 25 computes the same as mode 3, with the viewer in the light's place as Param0.
CNode* tangentSpaceViewVector(Driver3D::CTexture* t) {
  return geometricVector(605, wrapTexture(t), 25, viewer());
}

// Mode 29 returns the normalized half vector without turning it into tangent space.
CNode* halfVector(Driver3D::CTexture* t) {
  return geometricVector(650, wrapTexture(t), 29,
                         {new CShaderParamLightPos, new CShaderParamLocalViewer});
}

CNode* lightVector(Driver3D::CTexture* t) {
  return geometricVector(682, wrapTexture(t), 7, lightPos());
}

// Mode 4 keeps the vector's length, where mode 3 for the light normalizes it.
CNode* tangentSpaceIndexedVector(Driver3D::CTexture* t, int index) {
  return geometricVector(670, wrapTexture(t), 4, byIndex(index));
}

CNode* indexedVector(Driver3D::CTexture* t, int index) {
  return geometricVector(695, wrapTexture(t), 7, byIndex(index));
}

// Differs from indexedVector in normalizing at each vertex.
CNode* normalizedIndexedVector(Driver3D::CTexture* t, int index) {
  return geometricVector(707, wrapTexture(t), 8, byIndex(index));
}

CNode* lightingLookup(Driver3D::CTexture* t) {
  if (t) {
    // Mode 31 uses N.L and N.H as coordinates, and these can be negative. With a repeating address
    // mode they would wrap round to the opposite edge of the table. The setting stays on the
    // caller's texture after this call.
    t->setWrapU(Driver3D::CTexture::AddressClamp);
    t->setWrapV(Driver3D::CTexture::AddressClamp);
  }
  return geometricVector(843, wrapTexture(t), 31,
                         {new CShaderParamLightPos, new CShaderParamLocalViewer});
}

CNode* tangentSpaceHalfVector(Driver3D::CTexture* t) {
  return tangentSpaceHalfVector(wrapTexture(t));
}

// ---- Fresnel ----

CNode* fresnel(float scale, float weight, CNode* normal, float bumpiness) {
  // With a normal the term is computed from the bumped vector; without one it is read from a cube
  // map.
  if (normal) {
    CNode* view = normalizedWorldViewVector(128);
    // The dot product is saturated first so that the complement stays within 0..1. N.V = 0.4 gives
    // 0.6, which squares to 0.36; an unclamped -0.5 would give 1.5 and then 2.25.
    CNode* facing = complement(dp3Sat(tangentToWorld(normal, bumpiness), view));
    return fresnelFromTerm(mul(facing, facing), scale, weight, true);
  }
  // The lookup is addressed by the tangent-space view vector, and its alpha channel is the term.
  CNode* term = alpha(tangentSpaceViewVector(Driver3D::fresnelCubeMap(128)));
  return fresnelFromTerm(term, scale, weight, false);
}

}  // namespace SL

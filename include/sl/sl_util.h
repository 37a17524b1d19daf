#pragma once
// Shade-tree builders: each returns a new node (reference count 0), already wired with its
// inputs, flags, shader texture, generator and parameters. Nodes record where they were made.
#include "sl/node.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"

namespace Driver3D {
class CTexture;
}

namespace SL {

// ---- parameters and operators ----
CNode* constantNode(float r, float g, float b, float a);
CNode* constantNode(float x);
CNode* makeConstantColor(float r, float g, float b, float a);
CNode* paramNode(CShaderParam* param);
// Value type from the operation and the operand types.
CNode* binaryOpNode(int operation, const CNodeOperand& a, const CNodeOperand& b, bool saturate);
CNode* ternaryOpNode(int operation, const CNodeOperand& a, const CNodeOperand& b,
                     const CNodeOperand& c, bool saturate);
CNode* binaryOp(int operation, CNode* a, CNode* b, bool saturate);
CNode* ternaryOp(int operation, CNode* a, CNode* b, CNode* c, bool saturate);
CNode* mul(CNode* a, CNode* b);
CNode* add(CNode* a, CNode* b);
CNode* sub(CNode* a, CNode* b);
CNode* dp3(CNode* a, CNode* b);
CNode* dp3Sat(CNode* a, CNode* b);
// a * b + c
CNode* mad(CNode* a, CNode* b, CNode* c);
CNode* normalize(CNode* v);
// i - 2 (i.n) n, for a unit n.
CNode* reflect(CNode* i, CNode* n);
// 2 (n.e) n - (n.n) e
CNode* reflectVector(CNode* e, CNode* n);
// a + f (b - a)
CNode* lerp(CNode* a, CNode* b, CNode* f);

// ---- modifiers and conversions ----
CNode* negate(CNode* n);
CNode* complement(CNode* n);
CNode* saturate(CNode* n);
CNode* scale2x(CNode* n);
CNode* biasX2(CNode* n);
CNode* rgb(CNode* n);
CNode* alpha(CNode* n);
CNode* red(CNode* n);
CNode* green(CNode* n);
CNode* blue(CNode* n);

// ---- vectors and lookups ----
// float4 of a.x, b.y, c.z, d.w; trailing null nodes are left out, inner ones read 0.
CNode* combineXYZW(CNode* a, CNode* b, CNode* c = nullptr, CNode* d = nullptr);
// float4 of the colour's xyz and the alpha node's w.
CNode* separateAlpha(CNode* colour, CNode* alphaNode);
CNode* lookupTable2D(CNode* u, CNode* v, Driver3D::CTexture* texture);
CNode* texLookup(CShaderTexture* texture, unsigned channel);
CNode* dependentTexLookup(CNode* coordinates, CShaderTexture* texture);
CNode* dependentTexLookup(CNode* coordinates, Driver3D::CTexture* texture);
CNode* projectiveTexLookup(CNode* coordinates, CShaderTexture* texture);
CNode* projectiveTexLookup(CNode* coordinates, Driver3D::CTexture* texture);
CNode* reflectLookup(CShaderTexture* texture);
CNode* reflectLookup(Driver3D::CTexture* texture);
CNode* refractLookup(CShaderTexture* texture, float eta);
CNode* refractLookup(Driver3D::CTexture* texture, float eta);
CNode* screenProjectTex(CShaderTexture* texture, CShaderParam* scale);
CNode* screenProjectTex(Driver3D::CTexture* texture, CShaderParam* scale);
CNode* screenProjectTexDistorted(CShaderTexture* texture, float k, CShaderParam* scale);
CNode* screenProjectTexDistorted(Driver3D::CTexture* texture, float k, CShaderParam* scale);
CNode* screenProjectTexCoord(CShaderParam* scale);
CNode* fileTexLookupOffset(const char* fileName, unsigned channel, int index, unsigned conversion);
CNode* lightAttenuationLookup(Driver3D::CTexture* texture);
CNode* normalizedWorldViewVector(unsigned cubeSize);

// ---- geometric vectors: looked up in texture (a normaliser) when given, else interpolated ----
CNode* vertexNormal(Driver3D::CTexture* texture);
CNode* vertexBinormal(Driver3D::CTexture* texture);
CNode* vertexTangent(Driver3D::CTexture* texture);
CNode* vertexTangent2(Driver3D::CTexture* texture);
CNode* tangentSpaceLightVector(Driver3D::CTexture* texture);
CNode* tangentSpaceViewVector(Driver3D::CTexture* texture);
CNode* halfVector(Driver3D::CTexture* texture);
CNode* lightVector(Driver3D::CTexture* texture);
CNode* tangentSpaceIndexedVector(Driver3D::CTexture* texture, int index);
CNode* indexedVector(Driver3D::CTexture* texture, int index);
CNode* normalizedIndexedVector(Driver3D::CTexture* texture, int index);
// Sets the texture's U and V addressing to clamp first.
CNode* lightingLookup(Driver3D::CTexture* texture);
CNode* tangentSpaceHalfVectorNode(CShaderTexture* texture, int mode);
CNode* tangentSpaceHalfVector(CShaderTexture* texture);
CNode* normalizedTangentSpaceHalfVector(CShaderTexture* texture);
CNode* tangentSpaceHalfVector(Driver3D::CTexture* texture);

// ---- interpolated positions and coordinates ----
CNode* vertexPosition();
CNode* vertexTexCoord(unsigned channel);

// ---- tangent space ----
CNode* tangentToWorldRow(int row, float bumpiness);
CNode* tangentToViewRow(int row, float bumpiness);
CNode* tangentToWorld(CNode* v, float bumpiness);
CNode* tangentToViewXY(CNode* v, float bumpiness);

// ---- colours and placeholders ----
CNode* vertexColor0();
CNode* vertexColor1();
CNode* diffuseAlphaPlaceholder();
CNode* normalPlaceholder();
CNode* diffusePlaceholder();
CNode* ambientPlaceholder();

// scale (weight F + 1 - weight), F = (1 - saturate(N.V))^2 with a normal node, else the view
// direction looked up in a Fresnel cube map.
CNode* fresnel(float scale, float weight, CNode* normal, float bumpiness);

// ---- pieces the builders share ----
// A node whose value comes from a new standard generator of the given mode (and set index).
CNode* generatorNode(int line, int kind, int type, CShaderTexture* texture, unsigned mode,
                     int index, const TParamList& params, bool projective = false);
// Interpolated (no texture: kind 3, float3) or looked up in the texture (kind 2, float4).
CNode* geometricVector(int line, CShaderTexture* texture, unsigned mode, const TParamList& params,
                       int index = 0);
// A new wrapper of a driver texture; null stays null.
CShaderTexture* wrapTexture(Driver3D::CTexture* texture);

}  // namespace SL

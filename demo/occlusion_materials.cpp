#include "demo/occlusion_materials.h"

#include "demo/shader_param_scale_depth.h"
#include "sl/shader_params.h"
#include "sl/sl_util.h"
#include "sl/tex_coord_gen.h"

namespace Demo {

namespace {

// Generator modes of the standard texture-coordinate generator.
constexpr unsigned ModeVertexPosition = 0;
constexpr unsigned ModeVertexNormal = 9;
constexpr unsigned ModeVertexTangent = 10;

// An interpolated vertex attribute, transformed by the matrix parameter in the vertex shader.
SL::CNode* transformedVertexData(unsigned mode, SL::CShaderParam* matrix) {
  SL::CNode* node = SL::vertexPosition();
  auto* generator = static_cast<SL::CTexCoordGenStd*>(node->generator.get());
  generator->mode = mode;
  generator->index = 0;
  generator->matrix = matrix;
  return node;
}

// x * 0.5 + 0.5: a unit vector stored in a colour target.
SL::CNode* packed(SL::CNode* unitVector) {
  return SL::mad(unitVector, SL::constantNode(0.5f, 0.5f, 0.5f, 0.5f),
                 SL::constantNode(0.5f, 0.5f, 0.5f, 0.5f));
}

Engine::CMaterial* materialWithDiffuse(Engine::CMaterialDesc& desc, SL::CNode* diffuse) {
  desc.diffuse = diffuse;
  return new Engine::CMaterial(desc);
}

}  // namespace

void COcclusionMaterials::build() {
  Engine::CMaterialDesc desc;
  // The prepasses write data, not lit colours.
  desc.lighted = false;

  depth = materialWithDiffuse(
      desc, SL::blue(transformedVertexData(ModeVertexPosition, new CShaderParamScaleDepth)));
  normals = materialWithDiffuse(desc, packed(SL::normalize(transformedVertexData(
                                          ModeVertexNormal, new SL::CShaderParamModelView3x4))));
  tangents = materialWithDiffuse(desc, packed(SL::normalize(transformedVertexData(
                                           ModeVertexTangent, new SL::CShaderParamModelView3x4))));
  SL::CNode* local =
      SL::mad(SL::constantNode(0.5f), SL::normalPlaceholder(), SL::constantNode(0.5f));
  normalMap = materialWithDiffuse(
      desc, SL::combineXYZW(local, local, local, SL::diffuseAlphaPlaceholder()));
}

void COcclusionMaterials::clear() {
  depth = nullptr;
  normals = nullptr;
  tangents = nullptr;
  normalMap = nullptr;
}

}  // namespace Demo

#pragma once
// Lit meshes built in code for the lighting-pass tests and benchmarks: a wall that faces the
// camera along -z and unit boxes that cast stencil shadows. Vertices carry a position, a
// normal and the tangent in texture-coordinate set 0, as lit shaders read them.
#include <cmath>
#include <vector>

#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/scene.h"
#include "mesh_test_util.h"
#include "sl/sl_util.h"

namespace LitScene {

using Util::CVector;

constexpr uint32_t LitFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                               Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);

// Lit, with a base pass of ambient × diffuse.
inline Util::CSmartPtr<Engine::CMaterial> litMaterial(const CVector& diffuse, float ambient) {
  Engine::CMaterialDesc desc;
  desc.diffuse = SL::constantNode(diffuse.x, diffuse.y, diffuse.z, 1.0f);
  desc.ambient = SL::constantNode(ambient, ambient, ambient, 1.0f);
  return new Engine::CMaterial(desc);
}

inline void addVertex(std::vector<float>& out, const CVector& p, const CVector& n,
                      const CVector& tangent) {
  for (float v : {p.x, p.y, p.z, n.x, n.y, n.z, tangent.x, tangent.y, tangent.z}) out.push_back(v);
}

// A square of half size s in the plane z = 0, facing -z, in cells × cells quads: lit shaders
// interpolate their light vectors between vertices, so large surfaces are cut up.
inline Util::CSmartPtr<Engine::CMesh> makeWallMesh(Engine::CMaterialBase* material, float s,
                                                   int cells) {
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  const CVector normal(0, 0, -1), tangent(1, 0, 0);
  const int row = cells + 1;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i)
      addVertex(vertices, CVector(-s + 2 * s * i / cells, s - 2 * s * j / cells, 0), normal,
                tangent);
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const auto corner = [&](int di, int dj) { return uint16_t((j + dj) * row + i + di); };
      for (uint16_t index :
           {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 0), corner(1, 1), corner(0, 1)})
        indices.push_back(index);
    }
  Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setVertices(LitFormat, uint32_t(row * row), MeshTest::floatBytes(vertices));
  mesh->addPart(material, MeshTest::listPart(indices));
  mesh->setLocalAABBox(Util::CAABBox(CVector(-s, -s, 0), CVector(s, s, 0)));
  return mesh;
}

// The unit cube around the origin, flat-shaded, with its silhouette record.
inline Util::CSmartPtr<Engine::CMesh> makeBoxMesh(Engine::CMaterialBase* material) {
  Util::CSmartPtr<Engine::CMeshSilhouette> silhouette = MeshTest::makeCubeSilhouette();
  std::vector<float> vertices;
  std::vector<uint16_t> indices;
  for (size_t t = 0; t < silhouette->triangles.size(); ++t) {
    const CVector normal = silhouette->planes[t].normal;
    const CVector tangent = std::abs(normal.x) > 0.5f ? CVector(0, 0, 1) : CVector(1, 0, 0);
    for (uint16_t corner : silhouette->triangles[t].cornersA) {
      indices.push_back(uint16_t(indices.size()));
      addVertex(vertices, silhouette->positions[corner], normal, tangent);
    }
  }
  Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setVertices(LitFormat, uint32_t(indices.size()), MeshTest::floatBytes(vertices));
  mesh->addPart(material, MeshTest::listPart(indices));
  mesh->setLocalAABBox(Util::CAABBox(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f)));
  mesh->setSilhouette(silhouette.get());
  return mesh;
}

template <class TInstance = Engine::CMeshInstance>
TInstance* placeInstance(Engine::CScene& scene, Engine::CMesh& mesh, const CVector& position) {
  auto* instance = new TInstance(&mesh);
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setTrans(position);
  instance->setLocalMatrix(placement);
  scene.addInstance(instance);
  return instance;
}

}  // namespace LitScene

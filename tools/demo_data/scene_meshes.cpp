/*
 * Turns the room's objects into engine meshes with 16-bit indices. buildMeshes feeds each object's
 * triangles to a row of builders, opening another when the last is nearly full, and toMesh then
 * packs the collected vertices, measures their box, adds the parts and attaches the shadow record.
 * The bytes written by appendVertex and the flags of sceneVertexFormat describe the same vertex,
 * so they must change together.
 */
#include "tools/demo_data/scene_meshes.h"

#include <cstring>
#include <unordered_map>

#include "driver3d/vertex_format.h"
#include "engine/lua_material.h"
#include "tools/demo_data/silhouette_builder.h"
#include "util/math/aabbox.h"

namespace DemoData {

const char* const MaterialFile = "materials.lua";

namespace {

// Indices 0 to 65535 fit in 16 bits, so the last vertex that can be addressed is the 65536th.
constexpr uint32_t MaxVertices = 65536;

// The vertices one mesh collects: each source vertex once, indices in 16 bits.
struct CMeshBuilder {
  std::vector<CShapeVertex> vertices;
  struct CPart {
    std::string material;
    std::vector<uint16_t> indices;
  };
  std::vector<CPart> parts;
  // The part is its number in the object, not in this builder's parts, which start again at 0
  // after a split.
  std::unordered_map<uint64_t, uint16_t> remap;  // (part, source index) → mesh index

  bool hasRoomFor(uint32_t newVertices) const {
    return vertices.size() + newVertices <= MaxVertices;
  }
  // Source index 5 of part 0 and of part 1 are different vertices, so the part fills the key's
  // upper 32 bits. The caller asks hasRoomFor first; past the limit the cast would wrap to 0.
  uint16_t add(uint32_t partIndex, const CShape& shape, uint32_t sourceIndex) {
    const uint64_t key = uint64_t(partIndex) << 32 | sourceIndex;
    auto found = remap.find(key);
    if (found != remap.end()) return found->second;
    const uint16_t index = uint16_t(vertices.size());
    vertices.push_back(shape.vertices[sourceIndex]);
    remap.emplace(key, index);
    return index;
  }
};

void appendVertex(std::vector<uint8_t>& bytes, const CShapeVertex& v) {
  // Eleven floats, 44 bytes, in the order the format declares: position, normal, three coordinates
  // of set 0, two of set 1.
  const float values[11] = {v.position.x, v.position.y, v.position.z, v.normal.x,
                            v.normal.y,   v.normal.z,   v.tangent.x,  v.tangent.y,
                            v.tangent.z,  v.u,          v.v};
  const size_t at = bytes.size();
  bytes.resize(at + sizeof(values));
  std::memcpy(bytes.data() + at, values, sizeof(values));
}

// Every part's triangles cast the object's shadow together.
Util::CSmartPtr<Engine::CMeshSilhouette> silhouetteOf(const CMeshBuilder& builder) {
  // Positions keep the mesh's vertex order, so the record's indices also address the mesh's
  // vertices.
  std::vector<Util::CVector> positions;
  positions.reserve(builder.vertices.size());
  for (const CShapeVertex& v : builder.vertices) positions.push_back(v.position);
  std::vector<uint16_t> triangles;
  for (const CMeshBuilder::CPart& part : builder.parts)
    triangles.insert(triangles.end(), part.indices.begin(), part.indices.end());
  return buildSilhouette(positions, triangles);
}

Util::CSmartPtr<Engine::CMesh> toMesh(const CMeshBuilder& builder, const std::string& name) {
  Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh;
  mesh->setName(name);
  std::vector<uint8_t> bytes;
  // Needs at least one vertex, as the box grows from the first.
  Util::CVector lo = builder.vertices.front().position, hi = lo;
  for (const CShapeVertex& v : builder.vertices) {
    appendVertex(bytes, v);
    lo.setMin(v.position);
    hi.setMax(v.position);
  }
  Util::CAABBox box;
  box.setMinMax(lo, hi);
  mesh->setVertices(sceneVertexFormat(), uint32_t(builder.vertices.size()), bytes);
  for (const CMeshBuilder::CPart& part : builder.parts) {
    // A part is empty when the split comes at its first triangle: the full mesh already has the
    // entry, the next mesh gets the indices.
    if (part.indices.empty()) continue;
    Engine::CMeshPartIndexData indices;
    indices.indices = part.indices;
    indices.lists.emplace_back(0, uint32_t(part.indices.size() / 3));
    mesh->addPart(new Engine::CLuaMaterial(MaterialFile, part.material), indices);
  }
  mesh->setLocalAABBox(box);
  mesh->setSilhouette(silhouetteOf(builder).get());
  return mesh;
}

}  // namespace

uint32_t sceneVertexFormat() {
  return Driver3D::VertexPosition | Driver3D::VertexNormal | Driver3D::texCoordSetCount(2) |
         Driver3D::texCoordFormat(0, 3) | Driver3D::texCoordFormat(1, 2);
}

// The results point into objects, so that vector must outlive them and not be resized.
std::vector<CObjectMesh> buildMeshes(const std::vector<CSceneObject>& objects) {
  std::vector<CObjectMesh> meshes;
  for (const CSceneObject& object : objects) {
    std::vector<CMeshBuilder> builders(1);
    for (uint32_t p = 0; p < object.parts.size(); ++p) {
      const CShape& shape = object.parts[p].shape;
      builders.back().parts.push_back({object.parts[p].material, {}});
      for (size_t t = 0; t + 2 < shape.indices.size(); t += 3) {
        // A triangle that may need three new vertices starts the next mesh when they would
        // not fit.
        if (!builders.back().hasRoomFor(3)) {
          // The new builder has an empty remap, so vertices shared across the split are stored in
          // both meshes.
          builders.emplace_back();
          builders.back().parts.push_back({object.parts[p].material, {}});
        }
        // Taken after emplace_back, which may move the builders.
        CMeshBuilder& builder = builders.back();
        for (int k = 0; k < 3; ++k)
          builder.parts.back().indices.push_back(builder.add(p, shape, shape.indices[t + k]));
      }
    }
    for (size_t i = 0; i < builders.size(); ++i) {
      const std::string name = i == 0 ? object.name : object.name + "." + std::to_string(i);
      meshes.push_back({toMesh(builders[i], name), &object});
    }
  }
  return meshes;
}

}  // namespace DemoData

#pragma once
// The room's objects as engine meshes: one vertex array per mesh (position, normal, the tangent
// as texture set 0 and the surface coordinates as set 1), one part per material, each part's
// material the Lua material of that name in "materials.lua".
#include <string>
#include <vector>

#include "engine/mesh.h"
#include "tools/demo_data/scene_shapes.h"
#include "util/base/smart_ptr.h"

namespace DemoData {

// The file every part's material names.
extern const char* const MaterialFile;

// The vertex format of every mesh of the room.
uint32_t sceneVertexFormat();

struct CObjectMesh {
  Util::CSmartPtr<Engine::CMesh> mesh;
  const CSceneObject* object = nullptr;  // where it stands and whether it turns
};

// One mesh per object, or several when an object has more vertices than 16-bit indices reach;
// meshes are named after their object ("sponge", "sponge.1", ...).
std::vector<CObjectMesh> buildMeshes(const std::vector<CSceneObject>& objects);

}  // namespace DemoData

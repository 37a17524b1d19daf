#include "engine/mesh.h"
#include "util/trace.h"

namespace Engine {

// Instances of meshes come with the mesh-instance class; until then a mesh places nothing.
CInstance* CMesh::createInstance() {
  Util::debugLog("CMesh::createInstance: no mesh instance class for mesh %s", name.c_str());
  return nullptr;
}

}  // namespace Engine

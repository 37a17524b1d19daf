/*
 * Gives the caller a new mesh instance that shows this mesh.
 */
#include "engine/mesh.h"
#include "engine/mesh_instance.h"

namespace Engine {

CInstance* CMesh::createInstance() { return new CMeshInstance(this); }

}  // namespace Engine

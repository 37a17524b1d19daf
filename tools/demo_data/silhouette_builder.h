#pragma once
// The shadow-volume record of a triangle mesh: vertices that only differ by their normal or
// surface coordinates are welded, so that the faces of a closed object share their edges.
#include <cstdint>
#include <vector>

#include "engine/mesh_silhouette.h"
#include "util/base/smart_ptr.h"
#include "util/math/vector.h"

namespace DemoData {

// triangles index positions three by three, counter-clockwise seen from their front. The
// record keeps the positions; its first triples name the first vertex at each corner's place,
// its second triples the corners themselves, wound as the mesh is: the volumes draw their caps
// from the mesh's own vertices with the culling of their sides, whose faces turn outward as the
// first triples run.
// Null when the positions or the edges are more than 16-bit indices reach.
Util::CSmartPtr<Engine::CMeshSilhouette> buildSilhouette(
    const std::vector<Util::CVector>& positions, const std::vector<uint16_t>& triangles);

}  // namespace DemoData

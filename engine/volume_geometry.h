#pragma once
// The geometry of a spot light's cone for the volumetric pass, in the light's space (apex at
// the origin, looking along +z): triangle lists of three points per triangle, every triangle
// wound clockwise seen from outside the cone, so that culling keeps the faces that look at the
// viewer.
#include <cstdint>
#include <vector>

#include "engine/frustum.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace Util {
class CMatrix34;
}

namespace Engine {

// Four side triangles from the apex to the far corners of the frustum's volume, and the far cap
// as two triangles.
void buildSpotPyramid(const std::vector<Util::CVector>& farCorners,
                      std::vector<Util::CVector>& triangles);

// A cone over the ellipse of half axes (far right / near, far top / near) at depth far, with
// `segments` sides; its far cap is a fan around the axis (rings = 1) or `rings` concentric
// bands. Fewer than three segments make no cone.
void buildSpotEllipticCone(const CFrustum::CParams& spot, int32_t segments, uint32_t rings,
                           std::vector<Util::CVector>& triangles);

// The part of each triangle on the plane's positive side, fanned back into triangles.
void clipTriangles(const std::vector<Util::CVector>& triangles, const Util::CPlane& plane,
                   std::vector<Util::CVector>& clipped);

// The plane carried by an affine transform: its tangent directions and a point on it are
// transformed, the normal rebuilt from the tangents.
Util::CPlane transformPlane(const Util::CPlane& plane, const Util::CMatrix34& transform);

}  // namespace Engine

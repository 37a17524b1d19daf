#pragma once
// Geometry on convex polygons and triangle lists: clipping by a plane or a 2D line, growing a
// 2D polygon, angular sorting and the section of a triangle mesh by a plane.
#include <cstdint>
#include <vector>

#include "util/math/math.h"

namespace Util {

// A polygon is its vertices in order, implicitly closed.

// Keeps the part of the polygon where the plane's signed distance is >= 0.
void clipPolygon(const CPlane& plane, std::vector<CVector>& polygon);
void clipPolygon(const CPlane& plane, const std::vector<CVector>& polygon,
                 std::vector<CVector>& output);

// The same for a 2D polygon and the line a x + b y + c = 0 held as (a, b, c).
void clipPolygon2D(const CVector& line, std::vector<CVector2f>& polygon);
void clipPolygon2D(const CVector& line, const std::vector<CVector2f>& polygon,
                   std::vector<CVector2f>& output);

// Moves every edge of a convex polygon outward by distance (inward when negative).
void offsetPolygon2D(float distance, std::vector<CVector2f>& polygon);

void transformPoints(const CMatrix34& m, std::vector<CVector>& points);

void computeBounds2D(const CVector2f* points, uint32_t count, float& minX, float& minY, float& maxX,
                     float& maxY);

// Sorts the points counter-clockwise (seen against the plane's normal) around their average,
// starting from the first point.
void sortAngularCCW(std::vector<CVector>& points, const CPlane& plane);

// triangles holds three vertices per triangle; output receives the part of the mesh on the
// plane's positive side followed by the cap polygon, as a triangle list.
void sectionMesh(const std::vector<CVector>& triangles, std::vector<CVector>& output,
                 const CPlane& plane);

// Appends the fan (P0, Pi, Pi+1) as separate triangles.
void triangulateFan(const CVector* points, uint32_t count, std::vector<CVector>& output);

// The 2D line through a and b, as (a, b, c) with a unit normal.
CVector makeLine2D(const CVector2f& a, const CVector2f& b);

// False when the lines are parallel.
bool intersectLines2D(const CVector& l1, const CVector& l2, CVector2f& out);

}  // namespace Util

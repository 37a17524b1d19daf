#pragma once
// The shapes of the demo's room, each an object of one or more parts; a part is drawn with
// one material, named here and written as a material script by the data tool.
#include <string>
#include <vector>

#include "tools/demo_data/shape.h"

namespace DemoData {

// The scene's unit is 4 cm. The occlusion panel's distance runs from 0.4 to 160 units and starts
// at 140: from 1.6 cm to 6.4 m, and 5.6 m at start, a quarter of the 20-metre room. Shorter, the
// creases and contacts would be a pixel or two wide seen from across the room; longer, samples
// would land beyond the walls. Sizes below are given in metres.
constexpr float UnitsPerMetre = 25.0f;

struct CShapePart {
  std::string material;
  CShape shape;
};

struct CSceneObject {
  std::string name;
  std::vector<CShapePart> parts;
  Util::CMatrix34 placement;  // object to world
  bool animated = false;      // turned by the scene's track set
};

// Single shapes, around their own origin.
CShape makeStairs(uint32_t steps, float width, float rise, float run);
CShape makeCylinder(float radius, float height, uint32_t segments);
// A half ring over the x axis: inner and outer radius, depth along z, standing on y = 0.
CShape makeArchRing(float inner, float outer, float depth, uint32_t segments);
// Cubes of the sponge of that level filling [-size/2, size/2]³; faces between two filled
// cells are left out.
CShape makeMengerSponge(uint32_t level, float size);
// A tube around the (p, q) torus knot.
CShape makeTorusKnot(int p, int q, float radius, float tube, uint32_t segments, uint32_t sides);
// A sphere with smooth bumps.
CShape makeBlob(float radius, uint32_t segments);

// Every object of the room, in a fixed order, in the scene's units.
std::vector<CSceneObject> buildRoom();

}  // namespace DemoData

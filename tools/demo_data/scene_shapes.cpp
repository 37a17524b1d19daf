#include "tools/demo_data/scene_shapes.h"

#include <cmath>

namespace DemoData {

using Util::CVector;

namespace {

constexpr float Pi = 3.14159265f;

Util::CMatrix34 placedAt(float x, float y, float z, float yaw = 0.0f, float scale = 1.0f) {
  Util::CMatrix34 m;
  const float c = std::cos(yaw) * scale, s = std::sin(yaw) * scale;
  m.setRot(CVector(c, 0.0f, -s), CVector(0.0f, scale, 0.0f), CVector(s, 0.0f, c));
  m.setTrans(x, y, z);
  return m;
}

// Placements hold turns only, so scaling their translations with the geometry scales the
// placed object as a whole.
void toSceneUnits(CSceneObject& object) {
  object.placement.setTrans(object.placement.getTrans() * UnitsPerMetre);
  for (CShapePart& part : object.parts) part.shape.scale(UnitsPerMetre);
}

CSceneObject object(const std::string& name, const Util::CMatrix34& placement) {
  CSceneObject o;
  o.name = name;
  o.placement = placement;
  return o;
}

}  // namespace

CShape makeStairs(uint32_t steps, float width, float rise, float run) {
  CShape shape;
  for (uint32_t i = 0; i < steps; ++i)
    shape.addBox(CVector(0.0f, 0.0f, float(i) * run),
                 CVector(width, float(i + 1) * rise, float(i + 1) * run), 1.0f);
  return shape;
}

CShape makeCylinder(float radius, float height, uint32_t segments) {
  CShape shape;
  shape.addSurface(
      [&](float s, float t) {
        const float a = -2.0f * Pi * s;
        return CVector(radius * std::cos(a), height * t, radius * std::sin(a));
      },
      segments, 4, 2.0f * Pi * radius, height, true, false);
  return shape;
}

CShape makeArchRing(float inner, float outer, float depth, uint32_t segments) {
  CShape shape;
  const float z0 = -0.5f * depth, z1 = 0.5f * depth;
  for (uint32_t i = 0; i < segments; ++i) {
    const float a0 = Pi * float(i) / float(segments), a1 = Pi * float(i + 1) / float(segments);
    auto at = [](float r, float a, float z) {
      return CVector(r * std::cos(a), r * std::sin(a), z);
    };
    shape.addQuad(at(outer, a0, z1), at(outer, a0, z0), at(outer, a1, z0), at(outer, a1, z1), 1.0f);
    shape.addQuad(at(inner, a1, z1), at(inner, a1, z0), at(inner, a0, z0), at(inner, a0, z1), 1.0f);
    shape.addQuad(at(inner, a0, z1), at(outer, a0, z1), at(outer, a1, z1), at(inner, a1, z1), 1.0f);
    shape.addQuad(at(outer, a0, z0), at(inner, a0, z0), at(inner, a1, z0), at(outer, a1, z0), 1.0f);
  }
  return shape;
}

CShape makeMengerSponge(uint32_t level, float size) {
  uint32_t n = 1;
  for (uint32_t i = 0; i < level; ++i) n *= 3;
  auto filled = [&](int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= int(n) || y >= int(n) || z >= int(n)) return false;
    // A cell is a hole when, at any scale, two of its three digits in base 3 are the middle one.
    for (; x || y || z; x /= 3, y /= 3, z /= 3)
      if ((x % 3 == 1) + (y % 3 == 1) + (z % 3 == 1) >= 2) return false;
    return true;
  };
  CShape shape;
  const float cell = size / float(n), origin = -0.5f * size;
  const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int z = 0; z < int(n); ++z)
    for (int y = 0; y < int(n); ++y)
      for (int x = 0; x < int(n); ++x) {
        if (!filled(x, y, z)) continue;
        const CVector a(origin + float(x) * cell, origin + float(y) * cell,
                        origin + float(z) * cell);
        // From the next cell's own corner, so that neighbouring cells meet on the very same
        // floats and their faces share edges.
        const CVector b(origin + float(x + 1) * cell, origin + float(y + 1) * cell,
                        origin + float(z + 1) * cell);
        CShape cube;
        cube.addBox(a, b, size);
        // addBox's faces come in the order +x, -x, +y, -y, +z, -z: keep the open ones.
        for (int f = 0; f < 6; ++f) {
          if (filled(x + steps[f][0], y + steps[f][1], z + steps[f][2])) continue;
          const uint32_t first = uint32_t(shape.vertices.size());
          for (int k = 0; k < 4; ++k) shape.vertices.push_back(cube.vertices[f * 4 + k]);
          for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) shape.indices.push_back(first + i);
        }
      }
  return shape;
}

CShape makeTorusKnot(int p, int q, float radius, float tube, uint32_t segments, uint32_t sides) {
  auto curve = [=](float a) {
    const float r = radius * (2.0f + std::cos(float(q) * a)) / 3.0f;
    return CVector(r * std::cos(float(p) * a), radius * std::sin(float(q) * a) / 3.0f,
                   r * std::sin(float(p) * a));
  };
  CShape shape;
  shape.addSurface(
      [&](float s, float t) {
        const float a = 2.0f * Pi * s, da = 1e-3f;
        const CVector c = curve(a);
        const CVector forward = (curve(a + da) - curve(a - da)).normed();
        // A frame from the curve's direction and the horizontal direction away from the
        // knot's axis, which the curve never runs along.
        const CVector side = Util::crossProduct(forward, CVector(c.x, 0.0f, c.z)).normed();
        const CVector up = Util::crossProduct(side, forward);
        const float b = 2.0f * Pi * t;
        return c + (side * std::cos(b) + up * std::sin(b)) * tube;
      },
      segments, sides, 8.0f, 1.0f, true, true);
  return shape;
}

CShape makeBlob(float radius, uint32_t segments) {
  CShape shape;
  shape.addSurface(
      [&](float s, float t) {
        const float a = -2.0f * Pi * s, b = Pi * (t - 0.5f);
        const CVector d(std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a));
        // Bumps fade out towards the poles, which stay single points.
        const float bumps = std::cos(b) * (0.18f * std::sin(5.0f * a) * std::cos(4.0f * b) +
                                           0.1f * std::sin(9.0f * b + 2.0f * a));
        return d * (radius * (1.0f + bumps));
      },
      segments, segments / 2, 4.0f, 2.0f, true, false);
  return shape;
}

std::vector<CSceneObject> buildRoom() {
  std::vector<CSceneObject> objects;
  const float halfWidth = 10.0f, depth = 14.0f, height = 6.0f;

  // The room: floor, ceiling, a red wall on the left, a green one on the right, plaster behind.
  CSceneObject room = object("room", Util::CMatrix34::Identity);
  CShapePart floor{"tiles", {}}, left{"red_plaster", {}}, right{"green_plaster", {}},
      walls{"bricks", {}}, ceiling{"plaster", {}};
  const CVector a(-halfWidth, 0.0f, -depth * 0.5f), b(halfWidth, height, depth * 0.5f);
  floor.shape.addQuad(CVector(a.x, 0, b.z), CVector(b.x, 0, b.z), CVector(b.x, 0, a.z),
                      CVector(a.x, 0, a.z), 2.0f);
  ceiling.shape.addQuad(CVector(a.x, b.y, a.z), CVector(b.x, b.y, a.z), CVector(b.x, b.y, b.z),
                        CVector(a.x, b.y, b.z), 4.0f);
  left.shape.addQuad(CVector(a.x, 0, b.z), CVector(a.x, 0, a.z), CVector(a.x, b.y, a.z),
                     CVector(a.x, b.y, b.z), 4.0f);
  right.shape.addQuad(CVector(b.x, 0, a.z), CVector(b.x, 0, b.z), CVector(b.x, b.y, b.z),
                      CVector(b.x, b.y, a.z), 4.0f);
  walls.shape.addQuad(CVector(a.x, 0, a.z), CVector(b.x, 0, a.z), CVector(b.x, b.y, a.z),
                      CVector(a.x, b.y, a.z), 2.0f);
  walls.shape.addQuad(CVector(b.x, 0, b.z), CVector(a.x, 0, b.z), CVector(a.x, b.y, b.z),
                      CVector(b.x, b.y, b.z), 2.0f);
  room.parts = {floor, ceiling, left, right, walls};
  objects.push_back(room);

  // A staircase against the back wall, climbing towards it.
  CSceneObject stairs = object("stairs", placedAt(-6.5f, 0.0f, -2.4f, Pi));
  stairs.parts.push_back({"stone", makeStairs(10, 3.0f, 0.3f, 0.45f)});
  objects.push_back(stairs);

  // A row of columns along the right wall, each on a base and under a capital.
  for (int i = 0; i < 5; ++i) {
    CSceneObject column =
        object("column" + std::to_string(i), placedAt(7.5f, 0.0f, -5.0f + 2.5f * float(i)));
    CShapePart stone{"stone", {}};
    stone.shape.addBox(CVector(-0.6f, 0.0f, -0.6f), CVector(0.6f, 0.4f, 0.6f), 1.0f);
    stone.shape.append(makeCylinder(0.35f, 4.6f, 32), placedAt(0.0f, 0.4f, 0.0f));
    stone.shape.addBox(CVector(-0.55f, 5.0f, -0.55f), CVector(0.55f, 5.4f, 0.55f), 1.0f);
    column.parts.push_back(stone);
    objects.push_back(column);
  }

  // An arch on two piers in the middle of the back half.
  CSceneObject arch = object("arch", placedAt(0.0f, 0.0f, -5.0f));
  CShapePart archStone{"bricks", {}};
  archStone.shape.addBox(CVector(-2.4f, 0.0f, -0.5f), CVector(-1.6f, 2.5f, 0.5f), 2.0f);
  archStone.shape.addBox(CVector(1.6f, 0.0f, -0.5f), CVector(2.4f, 2.5f, 0.5f), 2.0f);
  archStone.shape.append(makeArchRing(1.6f, 2.4f, 1.0f, 24), placedAt(0.0f, 2.5f, 0.0f));
  arch.parts.push_back(archStone);
  objects.push_back(arch);

  CSceneObject sponge = object("sponge", placedAt(-3.2f, 1.5f, -1.5f, 0.4f));
  sponge.parts.push_back({"white", makeMengerSponge(3, 3.0f)});
  objects.push_back(sponge);

  CSceneObject knot = object("knot", placedAt(3.0f, 1.1f, -1.0f));
  knot.parts.push_back({"gold", makeTorusKnot(2, 3, 1.5f, 0.28f, 512, 24)});
  knot.animated = true;
  objects.push_back(knot);

  CSceneObject blob = object("blob", placedAt(-6.0f, 1.2f, 3.0f));
  blob.parts.push_back({"white", makeBlob(1.2f, 192)});
  objects.push_back(blob);
  for (CSceneObject& o : objects) toSceneUnits(o);
  return objects;
}

}  // namespace DemoData

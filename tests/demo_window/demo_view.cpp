#include "demo_window/demo_view.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tools/demo_data/scene_shapes.h"
#include "util/files/disk.h"
#include "util/lua/object.h"
#include "util/lua/state.h"
#include "util/stream/file_stream.h"

namespace DemoWindowTest {

namespace {

double setting(Util::CLuaState& lua, const char* key) {
  const Util::CLuaObject value = lua.getGlobals().at(key);
  if (!value.isNumber()) throw std::runtime_error(std::string("no number setting ") + key);
  return value.toNumber();
}

void readCameraFile(const std::string& path, Util::CVector& eye, Util::CVector& target) {
  std::ifstream in(path, std::ios::binary);
  float values[6] = {};
  in.read(reinterpret_cast<char*>(values), sizeof(values));
  if (in.gcount() != sizeof(values)) throw std::runtime_error("cannot read " + path);
  eye.set(values[0], values[1], values[2]);
  target.set(values[3], values[4], values[5]);
}

}  // namespace

CDemoView::CDemoView(const std::string& dataFolder) {
  Util::CLuaState lua;
  std::string settings;
  Util::readFile(dataFolder + "/scene_view_config.lua", settings);
  lua.executeChunk(settings, "scene_view_config.lua");
  width = int(setting(lua, "windowWidth"));
  height = int(setting(lua, "windowHeight"));
  fullscreenWidth = int(setting(lua, "fullScreenWidth"));
  fullscreenHeight = int(setting(lua, "fullScreenHeight"));
  aspect = float(setting(lua, "aspectRatio"));
  tanHalfFov = float(std::tan(setting(lua, "fov") * 3.14159265358979 / 360.0));

  Util::CVector target;
  readCameraFile(dataFolder + "/cam_pos.bin", eye, target);
  // The camera's own frame: left-handed, y up, looking along z.
  forward = (target - eye).normed();
  right = Util::crossProduct(Util::CVector(0.0f, 1.0f, 0.0f), forward).normed();
  up = Util::crossProduct(forward, right);
}

CPixelPoint CDemoView::toPixel(const Util::CVector& metres) const {
  const Util::CVector d = metres * DemoData::UnitsPerMetre - eye;
  const float z = Util::dotProduct(d, forward);
  const float x = Util::dotProduct(d, right) / (z * tanHalfFov * aspect);
  const float y = Util::dotProduct(d, up) / (z * tanHalfFov);
  return {int(std::lround(0.5f * float(width) * (1.0f + x))),
          int(std::lround(0.5f * float(height) * (1.0f - y)))};
}

CColour meanColour(const CPicture& picture, const CDemoView& view, const CRegion& region) {
  double r = 0, g = 0, b = 0;
  int count = 0;
  for (const Util::CVector& point : region.points) {
    const CPixelPoint centre = view.toPixel(point);
    if (!picture.contains(centre.x - 1, centre.y - 1) ||
        !picture.contains(centre.x + 1, centre.y + 1))
      throw std::runtime_error("a point of the region " + region.name + " is off the picture");
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const CColour& c = picture.at(centre.x + dx, centre.y + dy);
        r += c.r;
        g += c.g;
        b += c.b;
        ++count;
      }
  }
  return {uint8_t(std::lround(r / count)), uint8_t(std::lround(g / count)),
          uint8_t(std::lround(b / count))};
}

double meanGrey(const CPicture& picture, const CDemoView& view, const CRegion& region) {
  return meanColour(picture, view, region).grey();
}

namespace {

// Floor points along a line, each at several distances from it along `away`.
CRegion floorBand(const std::string& name, const Util::CVector& from, const Util::CVector& to,
                  const Util::CVector& away, std::initializer_list<float> distances) {
  CRegion region{name, {}};
  const int steps = 8;
  for (int i = 0; i <= steps; ++i) {
    const Util::CVector onLine = from + (to - from) * (float(i) / float(steps));
    for (float d : distances) region.points.push_back(onLine + away * d);
  }
  return region;
}

}  // namespace

// The room (tools/demo_data): floor at y = 0, back wall at z = -7, the red wall at x = -10; the
// arch's opening spans x from -1.6 to 1.6, the stairs end at z = -2.4 and the blob begins
// beyond z = 1.8.
CRegion openFloor() {
  CRegion region{"open floor", {}};
  // Steps that are no multiple of the tiles' size, so that light and dark tiles average out.
  for (float x : {-0.7f, -0.25f, 0.2f, 0.65f, 1.1f})
    for (float z : {2.4f, 2.85f, 3.3f}) region.points.emplace_back(x, 0.0f, z);
  return region;
}

CRegion backWallCrease() {
  return floorBand("back wall crease", {-1.2f, 0, -7}, {1.2f, 0, -7}, {0, 0, 1},
                   {0.02f, 0.05f, 0.1f});
}

CRegion redWallCrease() {
  return floorBand("red wall crease", {-10, 0, -2.3f}, {-10, 0, -1.7f}, {1, 0, 0},
                   {0.02f, 0.05f, 0.1f});
}

CRegion floorBesideRedWall() {
  return floorBand("floor beside the red wall", {-10, 0, -2.3f}, {-10, 0, -1.7f}, {1, 0, 0},
                   {0.15f, 0.3f, 0.5f});
}

// Under the knot's front loop as the animation starts; the floor further in is hidden by it.
CRegion floorUnderKnot() {
  CRegion region{"floor under the knot", {}};
  for (float x : {2.7f, 3.0f, 3.3f}) region.points.emplace_back(x, 0.0f, -0.6f);
  return region;
}

CRegion spongeHoles() {
  // The sponge: 3 m on a side, centred at (-3.2, 1.5, -1.5), turned 0.4 rad about y, 27 cells
  // a side. A column of cells is a narrowest hole where both its digits in base 3 end in the
  // middle one, and no coarser hole takes it in.
  const float c = std::cos(0.4f), s = std::sin(0.4f), cell = 3.0f / 27.0f;
  const Util::CVector centre(-3.2f, 1.5f, -1.5f), axisX(c, 0, -s), axisZ(s, 0, c);
  CRegion region{"sponge holes", {}};
  for (int i = 0; i < 27; ++i)
    for (int j = 0; j < 27; ++j) {
      if (i % 3 != 1 || j % 3 != 1) continue;
      if ((i / 3 % 3 == 1 && j / 3 % 3 == 1) || (i / 9 % 3 == 1 && j / 9 % 3 == 1)) continue;
      const float x = -1.5f + (float(i) + 0.5f) * cell, y = -1.5f + (float(j) + 0.5f) * cell;
      region.points.push_back(centre + axisX * x + Util::CVector(0, y, 0) + axisZ * 1.5f);
    }
  return region;
}

}  // namespace DemoWindowTest

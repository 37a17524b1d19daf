#pragma once
// Where the demo's start view puts points of its room on the window, and the named regions of
// the room that the window test measures.
#include <string>
#include <vector>

#include "demo_window/picture.h"
#include "util/math/vector.h"

namespace DemoWindowTest {

struct CPixelPoint {
  int x = 0, y = 0;
};

// The start view: the camera file's eye and target as the data tool writes them, the field of
// view and window size of the demo's settings.
class CDemoView {
 public:
  // Reads "scene_view_config.lua" in the demo's data folder; throws when it cannot.
  explicit CDemoView(const std::string& dataFolder);
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  // The fullscreen size the settings ask for.
  int getFullscreenWidth() const { return fullscreenWidth; }
  int getFullscreenHeight() const { return fullscreenHeight; }
  // A point of the room given in metres.
  CPixelPoint toPixel(const Util::CVector& metres) const;

 private:
  int width = 0, height = 0;
  int fullscreenWidth = 0, fullscreenHeight = 0;
  float tanHalfFov = 1.0f, aspect = 1.0f;
  Util::CVector eye, right, up, forward;
};

// A part of the room: points in metres, each read as the mean of the 3 × 3 pixels around it.
struct CRegion {
  std::string name;
  std::vector<Util::CVector> points;
};

double meanGrey(const CPicture& picture, const CDemoView& view, const CRegion& region);
CColour meanColour(const CPicture& picture, const CDemoView& view, const CRegion& region);

// The regions, chosen where nothing stands between them and the start view's camera.
CRegion openFloor();
CRegion backWallCrease();  // the floor along the back wall, seen through the arch
CRegion redWallCrease();   // the floor along the red wall, beside the stairs
CRegion floorUnderKnot();
CRegion spongeHoles();  // the narrowest holes through the sponge, on its face to the camera
CRegion floorBesideRedWall();

}  // namespace DemoWindowTest

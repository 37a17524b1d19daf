/*
 * Places a panel built here, apart from the running demo's, to learn where that one draws, and
 * judges captured pictures by the share of an area's pixels that pass a colour test.
 */
#include "demo_window/panel_places.h"

#include <algorithm>

#include "demo/demo_panel.h"
#include "demo/demo_panel_notice.h"

namespace DemoWindowTest {

sys::Rect moved(const gui::Rect& r, const gui::Dialog& dialog) {
  return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
}

sys::Rect panelArea() {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  dialog.getStatic(Demo::FrameRateText)->setText(L"MS = 1000.0 FPS = 1000.0");
  return moved(dialog.paintedBounds(), dialog);
}

bool isColour(const CColour& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }

double shareOf(const CPicture& picture, const sys::Rect& area,
               const std::function<bool(const CColour&)>& holds) {
  size_t count = 0, all = 0;
  // Clipped to the picture: pixels of the area beyond its edges count in neither total.
  for (int y = std::max(0, area.top); y < std::min(picture.getHeight(), area.bottom); ++y)
    for (int x = std::max(0, area.left); x < std::min(picture.getWidth(), area.right); ++x, ++all)
      count += holds(picture.at(x, y));
  // With no pixel left after clipping the share is 0, which also satisfies a wait for none.
  return all ? double(count) / double(all) : 0.0;
}

bool isPausedText(const CColour& c) {
  // White fails on blue; (210, 160, 140) fails only the last test, 210 - 140 being 70.
  return c.r > 200 && c.g > 150 && c.b < 150 && c.r - c.b > 90;
}

bool isNoticeBacking(const CColour& c) {
  return isColour(c, (Demo::NoticeBacking >> 16) & 0xFF, (Demo::NoticeBacking >> 8) & 0xFF,
                  Demo::NoticeBacking & 0xFF);
}

}  // namespace DemoWindowTest

#pragma once
// Where the demo's panel draws in its window, and the colours by which a window test knows what
// the panel and the notices over the frame say.
#include <functional>

#include "demo_window/picture.h"
#include "platform/gui/dialog.h"
#include "platform/system/types.h"

namespace DemoWindowTest {

// A rectangle of the dialog's, in window pixels.
sys::Rect moved(const gui::Rect& r, const gui::Dialog& dialog);
// Where the panel draws, a long frame-rate text included.
sys::Rect panelArea();

bool isColour(const CColour& c, int r, int g, int b);
// The share of the rectangle's pixels for which the test holds.
double shareOf(const CPicture& picture, const sys::Rect& area,
               const std::function<bool(const CColour&)>& holds);
// The amber of the words saying the animation is paused.
bool isPausedText(const CColour& c);
bool isNoticeBacking(const CColour& c);

}  // namespace DemoWindowTest

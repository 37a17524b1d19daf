#pragma once
// Window and screen sizes in pixels, as the settings and a program's command line give them.
#include <string>

namespace Viewer {

// Below the smallest a frame shows nothing one could look at; the largest is the largest frame
// OpenGL implementations commonly draw.
constexpr int MinWindowSize = 16;
constexpr int MaxWindowSize = 16384;

// Empty when the size, truncated toward zero, is in range; else the message naming the size,
// its value and the range.
std::string windowSizeError(const std::string& name, double value);

}  // namespace Viewer

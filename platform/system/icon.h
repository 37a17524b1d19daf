#pragma once
// Window icons and the program's icon resources. A program of the window system the engine was
// written for keeps its icons in its executable under numbers; here the program registers each
// picture under its number at start-up, and loading one by number finds it.
#include <cstdint>
#include <vector>

namespace sys {

// A picture of width x height pixels, four bytes each (red, green, blue, alpha), rows top first.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// False, registering nothing, when the number is taken or the pixels do not match the size.
bool registerIconResource(int id, Icon icon);

// The icon registered under the number, or null when the program has none. The icon lives as
// long as the program.
const Icon* loadIcon(int id);

// The two icons a window carries: the small one in its caption, the big one where windows are
// switched.
enum class IconSize { Small, Big };

}  // namespace sys

// A window's status text, drawn with X's own text over what the graphics device last showed.
#include "platform/system/window.h"

// After the program's own headers: Xlib's macros (None, Bool) would change them.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace sys {

namespace {

constexpr int Margin = 12;
constexpr int Padding = 8;
constexpr int LineGap = 4;

}  // namespace

bool Window::showStatusText(const std::vector<std::string>& lines) {
  if (!sdlWindow_ || lines.empty()) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdlWindow_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const ::Window target = info.info.x11.window;
  GC gc = XCreateGC(display, target, 0, nullptr);
  if (!gc) return false;
  // The server's default font, which every X server has.
  XFontStruct* font = XQueryFont(display, XGContextFromGC(gc));
  const int ascent = font ? font->ascent : 11;
  const int lineHeight = (font ? font->ascent + font->descent : 13) + LineGap;
  int width = 0;
  for (const std::string& line : lines)
    width = std::max(width,
                     font ? XTextWidth(font, line.data(), int(line.size())) : int(line.size()) * 6);
  const int screen = DefaultScreen(display);
  XSetForeground(display, gc, BlackPixel(display, screen));
  XFillRectangle(display, target, gc, Margin, Margin, unsigned(width + 2 * Padding),
                 unsigned(int(lines.size()) * lineHeight - LineGap + 2 * Padding));
  XSetForeground(display, gc, WhitePixel(display, screen));
  int y = Margin + Padding + ascent;
  for (const std::string& line : lines) {
    XDrawString(display, target, gc, Margin + Padding, y, line.data(), int(line.size()));
    y += lineHeight;
  }
  if (font) XFreeFontInfo(nullptr, font, 1);
  XFreeGC(display, gc);
  XFlush(display);
  return true;
}

}  // namespace sys

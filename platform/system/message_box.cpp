/*
 * Shows a message box through SDL, or writes the text out and returns the default button when a
 * sink is set, no display exists or SDL gives no answer. The low four flag bits pick the buttons
 * and the next four the icon. messageBox wraps the text, shows the box and casts the pressed
 * button's id straight back to a result. The sink is one static pointer for the whole process, and
 * setting it also keeps boxes off the screen.
 */
#include "platform/system/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/system/video.h"
#include "platform/system/window.h"
#include "platform/system/x_top_level_windows.h"
#include "platform/system/x_window_manager.h"

namespace sys {
namespace {

using Sink = void (*)(const std::string&, const std::string&);

Sink& sink() {
  static Sink current = nullptr;
  return current;
}

void printToStandardError(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

// Must name the same button that buttons() lists first, since this is the answer when nobody can
// press one.
MessageBoxResult firstButton(std::uint32_t flags) {
  if ((flags & 0x0F) == MessageBoxYesNo) return MessageBoxResult::Yes;
  return MessageBoxResult::Ok;
}

Uint32 sdlIcon(std::uint32_t flags) {
  switch (flags & 0xF0) {
    case MessageBoxIconError:
      return SDL_MESSAGEBOX_ERROR;
    case MessageBoxIconExclamation:
      return SDL_MESSAGEBOX_WARNING;
    default:
      return SDL_MESSAGEBOX_INFORMATION;
  }
}

std::vector<SDL_MessageBoxButtonData> buttons(std::uint32_t flags) {
  const Uint32 enter = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  const Uint32 escape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  switch (flags & 0x0F) {
    case MessageBoxOkCancel:
      return {{enter, int(MessageBoxResult::Ok), "OK"},
              {escape, int(MessageBoxResult::Cancel), "Cancel"}};
    case MessageBoxYesNo:
      return {{enter, int(MessageBoxResult::Yes), "Yes"},
              {escape, int(MessageBoxResult::No), "No"}};
    default:
      return {{enter | escape, int(MessageBoxResult::Ok), "OK"}};
  }
}

// The box draws each line as it is: a long one would make it wider than the screen.
constexpr std::size_t BoxLineLength = 88;

// Lengths count bytes. The loop condition uses <= so that the empty piece after a trailing newline
// still gets its turn; lineStart then passes the size and ends the loop.
std::string wrapLines(const std::string& text) {
  std::string wrapped;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    while (line.size() > BoxLineLength) {
      // The search includes index 88, so a line whose first 88 characters are followed by a space
      // keeps all 88.
      std::size_t cut = line.rfind(' ', BoxLineLength);
      // A single long word is cut hard at 88; a cut at 0 would only emit an empty line.
      if (cut == std::string::npos || cut == 0) cut = BoxLineLength;
      wrapped += line.substr(0, cut) + "\n";
      // The newline replaces the space at the cut, while a hard cut drops nothing.
      line = line.substr(line[cut] == ' ' ? cut + 1 : cut);
    }
    wrapped += line;
    if (lineEnd < text.size()) wrapped += "\n";
    lineStart = lineEnd + 1;
  }
  return wrapped;
}

}  // namespace

std::string wrapForMessageBox(const std::string& text) { return wrapLines(text); }

void setMessageBoxSink(Sink newSink) { sink() = newSink; }

MessageBoxResult messageBox(Window* owner, const std::string& text, const std::string& caption,
                            std::uint32_t flags) {
  if (!sink() && hasDisplay()) {
    const std::vector<SDL_MessageBoxButtonData> choices = buttons(flags);
    SDL_MessageBoxData data{};
    data.flags = sdlIcon(flags);
    data.window = owner ? owner->sdlWindow() : nullptr;
    data.title = caption.c_str();
    // SDL gets bare pointers, so this string and the choices must live until the box has closed.
    const std::string lines = wrapLines(text);
    data.message = lines.c_str();
    data.numbuttons = static_cast<int>(choices.size());
    data.buttons = choices.data();
    int pressed = 0;
    // On an X screen without a window manager nothing gives the box the keyboard: Return and
    // Escape would go to whatever lies under the mouse until the box is clicked.
    std::unique_ptr<detail::XFocusNewWindow> keyboard;
    const char* x = std::getenv("DISPLAY");
    if (x && *x && !detail::askXWindowManager().running)
      keyboard = std::make_unique<detail::XFocusNewWindow>(caption);
    const int shown = SDL_ShowMessageBox(&data, &pressed);
    keyboard.reset();
    // The ids in buttons() are above zero, so any other value means no button was chosen.
    if (shown == 0 && pressed > 0) return static_cast<MessageBoxResult>(pressed);
  }
  (sink() ? sink() : printToStandardError)(caption, text);
  return firstButton(flags);
}

}  // namespace sys

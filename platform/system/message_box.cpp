#include "platform/system/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "platform/system/video.h"
#include "platform/system/window.h"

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

}  // namespace

void setMessageBoxSink(Sink newSink) { sink() = newSink; }

MessageBoxResult messageBox(Window* owner, const std::string& text, const std::string& caption,
                            std::uint32_t flags) {
  if (!sink() && hasDisplay()) {
    const std::vector<SDL_MessageBoxButtonData> choices = buttons(flags);
    SDL_MessageBoxData data{};
    data.flags = sdlIcon(flags);
    data.window = owner ? owner->sdlWindow() : nullptr;
    data.title = caption.c_str();
    data.message = text.c_str();
    data.numbuttons = static_cast<int>(choices.size());
    data.buttons = choices.data();
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed > 0) {
      return static_cast<MessageBoxResult>(pressed);
    }
  }
  (sink() ? sink() : printToStandardError)(caption, text);
  return firstButton(flags);
}

}  // namespace sys

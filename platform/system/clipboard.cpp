/*
 * Exchanges clipboard text with SDL, starting video first because SDL's clipboard belongs to its
 * video subsystem.
 */
#include "platform/system/clipboard.h"

#include <SDL.h>

#include "platform/system/video.h"

namespace sys {

bool setClipboardText(const std::string& text) {
  if (!initVideo()) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string clipboardText() {
  if (!initVideo() || !SDL_HasClipboardText()) return {};
  char* text = SDL_GetClipboardText();
  if (!text) return {};
  std::string result(text);
  // SDL allocated this buffer, so SDL_free must release it.
  SDL_free(text);
  return result;
}

}  // namespace sys

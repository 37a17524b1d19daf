#pragma once
// Clipboard text. The clipboard keeps its own copy of the text, so the caller's string may go.
// Without a display the text is kept inside the process.
#include <string>

namespace sys {

bool setClipboardText(const std::string& text);
// Empty when the clipboard holds no text.
std::string clipboardText();

}  // namespace sys

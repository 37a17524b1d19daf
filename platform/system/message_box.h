#pragma once
// Modal message boxes. With a display they block until the user answers (Return answers with the
// first button, Escape with the last; on an X screen without a window manager the box is given
// the keyboard, as a window manager would give it); without one (tests, CI) the caption and
// text go to standard error and the default button is the answer.
#include <cstdint>
#include <string>

namespace sys {

class Window;

enum MessageBoxFlags : std::uint32_t {
  MessageBoxOk = 0x00,
  MessageBoxOkCancel = 0x01,
  MessageBoxYesNo = 0x04,
  MessageBoxIconError = 0x10,
  MessageBoxIconQuestion = 0x20,
  MessageBoxIconExclamation = 0x30,
  MessageBoxIconInformation = 0x40,
};

enum class MessageBoxResult { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

// owner may be null. Returns the button pressed (the first button without a display).
MessageBoxResult messageBox(Window* owner, const std::string& text, const std::string& caption,
                            std::uint32_t flags = MessageBoxOk);

// The text as a box shows it: lines longer than a box is wide are broken between words.
std::string wrapForMessageBox(const std::string& text);

// Where boxes go without a display (standard error unless a test redirects it; null restores).
void setMessageBoxSink(void (*sink)(const std::string& caption, const std::string& text));

}  // namespace sys

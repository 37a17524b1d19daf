#pragma once
// Window messages: what the pump delivers to a window procedure and its hook. Parameters follow
// the window-message conventions the driver, the GUI and the viewer were written against:
//  Move          lparam = client x | y << 16 (screen position of the client area)
//  Size          wparam = SizeKind, lparam = client width | height << 16 (0, 0 when minimised)
//  Activate      wparam = ActivateKind in the low word, non-zero high word when minimised
//  ShowWindow    wparam = 1 shown, 0 hidden
//  KeyDown/Up, SysKeyDown/Up
//                wparam = VirtualKey, lparam = repeat count (bits 0-15), scan code (16-23),
//                extended key (24), Alt held (29), key was down before (30), key going up (31)
//  Char          wparam = the character (a Unicode code point)
//  MouseMove, button messages
//                wparam = MouseKeys flags, lparam = client x | y << 16 as signed words
//  MouseWheel    wparam = MouseKeys in the low word, signed delta in the high word (120 a notch),
//                lparam = screen x | y << 16
//  Paint         the window's picture was lost (uncovered, say) and wants drawing again
//  Quit          wparam = the exit code given to postQuitMessage
#include <cstdint>

#include "platform/system/types.h"

namespace sys {

class Window;

enum class MessageId : std::uint32_t {
  Null = 0,
  Create,
  Destroy,
  Move,
  Size,
  Activate,
  Close,
  Quit,
  ShowWindow,
  EnterSizeMove,
  ExitSizeMove,
  KeyDown,
  KeyUp,
  SysKeyDown,
  SysKeyUp,
  Char,
  MouseMove,
  LButtonDown,
  LButtonUp,
  RButtonDown,
  RButtonUp,
  MButtonDown,
  MButtonUp,
  MouseWheel,
  Paint,
  User = 0x400,  // first id free for the application's own messages
};

enum SizeKind : WParam {
  SizeRestored = 0,
  SizeMinimized = 1,
  SizeMaximized = 2,
};

enum ActivateKind : WParam {
  ActivateInactive = 0,
  ActivateActive = 1,
  ActivateClickActive = 2,
};

// Buttons and modifier keys held during a mouse message.
enum MouseKeys : WParam {
  MouseKeyLButton = 0x01,
  MouseKeyRButton = 0x02,
  MouseKeyShift = 0x04,
  MouseKeyControl = 0x08,
  MouseKeyMButton = 0x10,
};

// Bits of a key message's lparam.
constexpr LParam KeyFlagExtended = LParam(1) << 24;
constexpr LParam KeyFlagAltDown = LParam(1) << 29;
constexpr LParam KeyFlagWasDown = LParam(1) << 30;
constexpr LParam KeyFlagGoingUp = LParam(std::int32_t(0x80000000u));

constexpr int WheelDelta = 120;

struct Message {
  Window* window = nullptr;  // null for thread messages (Quit)
  MessageId id = MessageId::Null;
  WParam wparam = 0;
  LParam lparam = 0;
  std::uint32_t time = 0;  // milliseconds, as timeMs() reads them
};

const char* messageName(MessageId id);

}  // namespace sys

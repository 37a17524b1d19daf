#pragma once
// Virtual-key codes carried by key messages. Letters and digits are their upper-case ASCII
// codes, as the GUI and camera code compare them with 'W', '1' and so on; the other values are
// the ones application code of the window system knows by heart.
#include <cstdint>

namespace sys {

enum VirtualKey : std::uint32_t {
  VkNone = 0x00,
  VkLButton = 0x01,
  VkRButton = 0x02,
  VkMButton = 0x04,
  VkBack = 0x08,
  VkTab = 0x09,
  VkReturn = 0x0D,
  VkShift = 0x10,
  VkControl = 0x11,
  VkMenu = 0x12,  // Alt
  VkPause = 0x13,
  VkCapital = 0x14,
  VkEscape = 0x1B,
  VkSpace = 0x20,
  VkPrior = 0x21,  // Page Up
  VkNext = 0x22,   // Page Down
  VkEnd = 0x23,
  VkHome = 0x24,
  VkLeft = 0x25,
  VkUp = 0x26,
  VkRight = 0x27,
  VkDown = 0x28,
  VkSnapshot = 0x2C,
  VkInsert = 0x2D,
  VkDelete = 0x2E,
  Vk0 = 0x30,  // '0' .. '9' follow
  VkA = 0x41,  // 'A' .. 'Z' follow
  VkLWin = 0x5B,
  VkRWin = 0x5C,
  VkApps = 0x5D,
  VkNumpad0 = 0x60,  // .. VkNumpad0 + 9
  VkMultiply = 0x6A,
  VkAdd = 0x6B,
  VkSubtract = 0x6D,
  VkDecimal = 0x6E,
  VkDivide = 0x6F,
  VkF1 = 0x70,  // .. VkF1 + 11 = F12
  VkNumLock = 0x90,
  VkScroll = 0x91,
  VkLShift = 0xA0,
  VkRShift = 0xA1,
  VkLControl = 0xA2,
  VkRControl = 0xA3,
  VkLMenu = 0xA4,
  VkRMenu = 0xA5,
  VkOemSemicolon = 0xBA,
  VkOemPlus = 0xBB,
  VkOemComma = 0xBC,
  VkOemMinus = 0xBD,
  VkOemPeriod = 0xBE,
  VkOemSlash = 0xBF,
  VkOemGrave = 0xC0,
  VkOemLBracket = 0xDB,
  VkOemBackslash = 0xDC,
  VkOemRBracket = 0xDD,
  VkOemQuote = 0xDE,
  VkOem102 = 0xE2,
};

// The virtual key of an SDL scan code (an SDL_Scancode value); VkNone for keys without one.
// Left and right modifiers map to the shared VkShift / VkControl / VkMenu, as key messages carry.
VirtualKey virtualKeyFromScancode(int sdlScancode);

// The PC keyboard scan code of an SDL scan code, with 0x80 added for extended keys; 0 for keys
// without one. This is the numbering of the polled keyboard's 256-byte state.
int scanCodeFromSdl(int sdlScancode);

// True for keys on the extended part of the keyboard (arrows, navigation block, right-hand
// modifiers, keypad Enter and Divide): they set the extended bit of a key message.
bool isExtendedScancode(int sdlScancode);

// Whether a virtual key is held, as the pump last saw it (left, right or either modifier).
bool isVirtualKeyDown(VirtualKey key);

}  // namespace sys

/*
 * Turns SDL's physical key numbers into the codes key messages and the polled keyboard carry, and
 * answers whether a virtual key is held. One table, filled on first use from three computed rows
 * and a list of the remaining keys, is indexed by SDL scan code and serves every lookup. Numbers
 * outside the table are caught before indexing and give the same "no key" answer as an empty slot.
 * The held-key query runs the table backwards: it looks for a held SDL key that maps to the
 * virtual key asked for.
 */
#include "platform/system/virtual_key.h"

#include <SDL.h>

#include <array>

#include "platform/system/key_state.h"

namespace sys {
namespace {

// The 0x80 bit tells apart keys that share a base code: slash is 0x35 and keypad Divide 0xB5,
// keypad 7 is 0x47 and Home 0xC7.
struct KeyEntry {
  SDL_Scancode scancode;
  VirtualKey key;
  std::uint8_t scanCode;  // PC scan code, 0x80 set for extended keys
};

// Takes 0 to 9 only: 7 gives 0x67, but 10 would already be 0x6A, which is VkMultiply.
constexpr VirtualKey numpad(int digit) { return static_cast<VirtualKey>(VkNumpad0 + digit); }

// Letters, digits and function keys follow their own rows below; these are the rest.
constexpr KeyEntry kOtherKeys[] = {
    {SDL_SCANCODE_ESCAPE, VkEscape, 0x01},
    {SDL_SCANCODE_MINUS, VkOemMinus, 0x0C},
    {SDL_SCANCODE_EQUALS, VkOemPlus, 0x0D},
    {SDL_SCANCODE_BACKSPACE, VkBack, 0x0E},
    {SDL_SCANCODE_TAB, VkTab, 0x0F},
    {SDL_SCANCODE_LEFTBRACKET, VkOemLBracket, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, VkOemRBracket, 0x1B},
    {SDL_SCANCODE_RETURN, VkReturn, 0x1C},
    {SDL_SCANCODE_LCTRL, VkControl, 0x1D},
    {SDL_SCANCODE_SEMICOLON, VkOemSemicolon, 0x27},
    {SDL_SCANCODE_APOSTROPHE, VkOemQuote, 0x28},
    {SDL_SCANCODE_GRAVE, VkOemGrave, 0x29},
    {SDL_SCANCODE_LSHIFT, VkShift, 0x2A},
    {SDL_SCANCODE_BACKSLASH, VkOemBackslash, 0x2B},
    {SDL_SCANCODE_NONUSHASH, VkOemBackslash, 0x2B},
    {SDL_SCANCODE_COMMA, VkOemComma, 0x33},
    {SDL_SCANCODE_PERIOD, VkOemPeriod, 0x34},
    {SDL_SCANCODE_SLASH, VkOemSlash, 0x35},
    {SDL_SCANCODE_RSHIFT, VkShift, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, VkMultiply, 0x37},
    {SDL_SCANCODE_LALT, VkMenu, 0x38},
    {SDL_SCANCODE_SPACE, VkSpace, 0x39},
    {SDL_SCANCODE_CAPSLOCK, VkCapital, 0x3A},
    {SDL_SCANCODE_NUMLOCKCLEAR, VkNumLock, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, VkScroll, 0x46},
    {SDL_SCANCODE_KP_7, numpad(7), 0x47},
    {SDL_SCANCODE_KP_8, numpad(8), 0x48},
    {SDL_SCANCODE_KP_9, numpad(9), 0x49},
    {SDL_SCANCODE_KP_MINUS, VkSubtract, 0x4A},
    {SDL_SCANCODE_KP_4, numpad(4), 0x4B},
    {SDL_SCANCODE_KP_5, numpad(5), 0x4C},
    {SDL_SCANCODE_KP_6, numpad(6), 0x4D},
    {SDL_SCANCODE_KP_PLUS, VkAdd, 0x4E},
    {SDL_SCANCODE_KP_1, numpad(1), 0x4F},
    {SDL_SCANCODE_KP_2, numpad(2), 0x50},
    {SDL_SCANCODE_KP_3, numpad(3), 0x51},
    {SDL_SCANCODE_KP_0, numpad(0), 0x52},
    {SDL_SCANCODE_KP_PERIOD, VkDecimal, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, VkOem102, 0x56},
    {SDL_SCANCODE_KP_ENTER, VkReturn, 0x9C},
    {SDL_SCANCODE_RCTRL, VkControl, 0x9D},
    {SDL_SCANCODE_KP_DIVIDE, VkDivide, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, VkSnapshot, 0xB7},
    {SDL_SCANCODE_RALT, VkMenu, 0xB8},
    {SDL_SCANCODE_PAUSE, VkPause, 0xC5},
    {SDL_SCANCODE_HOME, VkHome, 0xC7},
    {SDL_SCANCODE_UP, VkUp, 0xC8},
    {SDL_SCANCODE_PAGEUP, VkPrior, 0xC9},
    {SDL_SCANCODE_LEFT, VkLeft, 0xCB},
    {SDL_SCANCODE_RIGHT, VkRight, 0xCD},
    {SDL_SCANCODE_END, VkEnd, 0xCF},
    {SDL_SCANCODE_DOWN, VkDown, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, VkNext, 0xD1},
    {SDL_SCANCODE_INSERT, VkInsert, 0xD2},
    {SDL_SCANCODE_DELETE, VkDelete, 0xD3},
    {SDL_SCANCODE_LGUI, VkLWin, 0xDB},
    {SDL_SCANCODE_RGUI, VkRWin, 0xDC},
    {SDL_SCANCODE_APPLICATION, VkApps, 0xDD},
};

// Scan codes of A..Z in alphabetical order: they follow the key rows, not the alphabet.
constexpr std::uint8_t kLetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Both arrays start zeroed, so a key that no row sets reads as VkNone and scan code 0.
struct KeyTable {
  std::array<VirtualKey, ScancodeCount> keys{};
  std::array<std::uint8_t, ScancodeCount> scanCodes{};

  // Does not check its index; each scan code set here must lie below ScancodeCount.
  void set(int scancode, VirtualKey key, std::uint8_t scanCode) {
    keys[scancode] = key;
    scanCodes[scancode] = scanCode;
  }

  // The three loops rely on SDL numbering A to Z, 1 to 0 and F1 to F12 without gaps.
  KeyTable() {
    for (int i = 0; i < 26; ++i) {
      set(SDL_SCANCODE_A + i, static_cast<VirtualKey>(VkA + i), kLetterScanCodes[i]);
    }
    // SDL numbers the digit row 1..9, 0; so does the scan code row (0x02..0x0B).
    for (int i = 0; i < 10; ++i) {
      // i = 0 gives digit 1 with scan code 0x02; i = 9 wraps to digit 0 with 0x0B.
      const int digit = (i + 1) % 10;
      set(SDL_SCANCODE_1 + i, static_cast<VirtualKey>(Vk0 + digit),
          static_cast<std::uint8_t>(0x02 + i));
    }
    for (int i = 0; i < 12; ++i) {
      // F11 and F12 do not continue the run: F10 (i = 9) is 0x44, F11 (i = 10) is 0x57 and F12 is
      // 0x58.
      const int scanCode = i < 10 ? 0x3B + i : 0x57 + (i - 10);
      set(SDL_SCANCODE_F1 + i, static_cast<VirtualKey>(VkF1 + i),
          static_cast<std::uint8_t>(scanCode));
    }
    for (const KeyEntry& entry : kOtherKeys) set(entry.scancode, entry.key, entry.scanCode);
  }
};

// A function-local static is built at the first call, so lookups made during other static
// initialisation still find a filled table.
const KeyTable& table() {
  static const KeyTable keyTable;
  return keyTable;
}

bool inRange(int sdlScancode) { return sdlScancode >= 0 && sdlScancode < ScancodeCount; }

}  // namespace

VirtualKey virtualKeyFromScancode(int sdlScancode) {
  return inRange(sdlScancode) ? table().keys[sdlScancode] : VkNone;
}

int scanCodeFromSdl(int sdlScancode) {
  return inRange(sdlScancode) ? table().scanCodes[sdlScancode] : 0;
}

// Right Ctrl is stored as 0x9D, so the bit is set; left Ctrl, 0x1D, has it clear. Unknown keys
// give 0 and so count as not extended.
bool isExtendedScancode(int sdlScancode) { return (scanCodeFromSdl(sdlScancode) & 0x80) != 0; }

// The table holds only the shared modifier codes, so a search for a left or right one would find
// nothing; these six are asked of SDL's keys directly. Mouse buttons are not in the table either
// and give false.
bool isVirtualKeyDown(VirtualKey key) {
  switch (key) {
    case VkLShift:
      return isScancodeDown(SDL_SCANCODE_LSHIFT);
    case VkRShift:
      return isScancodeDown(SDL_SCANCODE_RSHIFT);
    case VkLControl:
      return isScancodeDown(SDL_SCANCODE_LCTRL);
    case VkRControl:
      return isScancodeDown(SDL_SCANCODE_RCTRL);
    case VkLMenu:
      return isScancodeDown(SDL_SCANCODE_LALT);
    case VkRMenu:
      return isScancodeDown(SDL_SCANCODE_RALT);
    default:
      break;
  }
  // Empty slots hold VkNone, so without this test any held key that has no virtual key would count
  // as a match.
  if (key == VkNone) return false;
  // The search goes on past the first match because several keys can share a code: VkReturn is
  // both Return and keypad Enter, and one may be up while the other is held.
  for (int scancode = 0; scancode < ScancodeCount; ++scancode) {
    if (table().keys[scancode] == key && isScancodeDown(scancode)) return true;
  }
  return false;
}

}  // namespace sys

#pragma once
// The keyboard as the message pump last saw it, indexed by SDL scan code. The pump keeps it from
// the key events it takes off SDL's queue (so pushed events count like typed ones) and clears it
// when the application loses the keyboard focus. The polled keyboard in platform/input reads it.
// Beside each key's state the pump counts the key's presses, so that a press and release both
// taken between two reads of the state still count once.
#include <cstdint>

namespace sys {

constexpr int ScancodeCount = 512;

// Moves pending SDL events into the message queue, updating the key state on the way.
void collectEvents();

bool isScancodeDown(int sdlScancode);

// How many times the key went down since the program started; the repeats of a held key are no
// presses. The count wraps around: readers take differences.
std::uint32_t scancodePressCount(int sdlScancode);

// Counts changes of the foreground window: a foreground-only input device that was acquired
// under one value has lost its input once the value moves on.
std::uint32_t foregroundSerial();

}  // namespace sys

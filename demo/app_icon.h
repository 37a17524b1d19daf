#pragma once
// The demo's window icon: a ball resting on a floor, shaded darker where the two meet, as the
// demo's occlusion shades them. The program keeps it as its icon resource 107.
#include "platform/system/icon.h"

namespace Demo {

constexpr int AppIconResource = 107;
constexpr int AppIconSide = 32;

sys::Icon makeAppIcon();

// Registers the picture under AppIconResource; once registered, later calls change nothing.
void registerAppIcon();

}  // namespace Demo

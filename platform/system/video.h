#pragma once
// SDL start-up for windows and events, shared by every part of the layer that needs them.

namespace sys {

// Starts SDL's video and event subsystems once. When no video driver was asked for and none can
// be opened (no display), falls back to SDL's off-screen driver. False when even that fails.
bool initVideo();

// Whether a real display is in use (false for the off-screen and dummy drivers, or no driver).
bool hasDisplay();

}  // namespace sys

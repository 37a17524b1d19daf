#pragma once
// Keys sent to a running viewer's window as the user's keyboard sends them: SDL key events that
// the message pump takes and the viewer's own keyboard reads at its next poll.
#include <SDL.h>

#include "driver3d/driver.h"
#include "platform/system/sdl_events.h"
#include "viewer/scene_viewer.h"

namespace ViewerTest {

// A key going down (or repeating, while held) or up on the viewer's window.
inline void sendKey(Viewer::CSceneViewer& viewer, SDL_Scancode key, bool down,
                    bool repeat = false) {
  auto* record = dynamic_cast<Driver3D::CDrvWndWin*>(viewer.getDriver()->getWindow());
  ASSERT_TRUE(record && record->window);
  ASSERT_TRUE(sdlevents::pushKey(*record->window, key, down, repeat));
}

// Down and up again before the next poll: a press shorter than any frame.
inline void tapKey(Viewer::CSceneViewer& viewer, SDL_Scancode key) {
  sendKey(viewer, key, true);
  sendKey(viewer, key, false);
}

}  // namespace ViewerTest

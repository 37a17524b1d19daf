#pragma once
// The layer's diagnostics, on the debugger output channel.
#include <string>

#include "platform/system/debug_output.h"

namespace gfx {

inline void trace(const std::string& text) {
  sys::outputDebugString(("gfx: " + text + "\n").c_str());
}

}  // namespace gfx

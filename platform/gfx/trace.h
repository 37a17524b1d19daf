#pragma once
// The layer's diagnostics, on the debugger output channel.
#include <string>

#include "platform/gfx/types.h"
#include "platform/system/debug_output.h"

namespace gfx {

inline void trace(const std::string& text) {
  sys::outputDebugString(("gfx: " + text + "\n").c_str());
}

// A refused call names its cause once, where it is refused, and answers `result`.
inline Result refuse(Result result, const char* cause) {
  trace(cause);
  return result;
}
inline Result refuse(Result result, const std::string& cause) {
  return refuse(result, cause.c_str());
}

}  // namespace gfx

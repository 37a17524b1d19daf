#pragma once
// A refused D3DX call names its cause once in the debug output and answers InvalidCall.
#include <string>

#include "platform/gfx/types.h"
#include "platform/system/debug_output.h"

namespace d3dx {

inline gfx::Result refuse(const std::string& cause) {
  sys::outputDebugString(("d3dx: " + cause + "\n").c_str());
  return gfx::Result::InvalidCall;
}

}  // namespace d3dx

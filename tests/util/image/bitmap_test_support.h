#pragma once
// Shared helpers of the bitmap tests.
#include <exception>
#include <functional>
#include <string>

namespace BitmapTestSupport {

// The message of the exception a call throws, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace BitmapTestSupport

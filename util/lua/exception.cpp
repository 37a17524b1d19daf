/*
 * Keeps a process-wide count of exception objects, raised on construction and lowered on
 * destruction.
 */
#include "util/lua/exception.h"

#include "util/base/trace.h"

namespace Util {

namespace {
int liveLuaExceptions = 0;
}

ELuaException::ELuaException(const std::string& message) : m_message(message) {
  ++liveLuaExceptions;
  debugLog("throwing lua exception : %s", m_message.c_str());
}

// A defaulted copy would skip the increment while its destructor still decremented, leaving the
// count too low.
ELuaException::ELuaException(const ELuaException& other)
    : std::exception(other), m_message(other.m_message) {
  ++liveLuaExceptions;
}

ELuaException::~ELuaException() { --liveLuaExceptions; }

int ELuaException::getLiveCount() { return liveLuaExceptions; }

}  // namespace Util

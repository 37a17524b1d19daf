/*
 * Cuts the Lua stack back to a saved top during exceptions.
 */
#include "util/lua/stack_guard.h"

#include "util/lua/exception.h"
#include "util/lua/state.h"

namespace Util {

// With top 5, offset -2 saves 3, so two earlier values go too.
CLuaStackGuard::CLuaStackGuard(CLuaState& state, int offset)
    : m_state(state), m_top(state.getTop() + offset) {}

CLuaStackGuard::~CLuaStackGuard() {
  if (ELuaException::getLiveCount() > 0) m_state.setTop(m_top);
}

}  // namespace Util

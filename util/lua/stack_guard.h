#pragma once

namespace Util {

class CLuaState;

// The guards' members are defined inline with CLuaState (util/lua/state.h), which they work on.

// Undoes what an operation pushed when a Lua exception unwinds through it. On a normal exit
// the stack is left alone, since the operation may deliberately leave results on it.
class CLuaStackGuard {
 public:
  explicit CLuaStackGuard(CLuaState& state, int offset = 0);
  ~CLuaStackGuard();
  CLuaStackGuard(const CLuaStackGuard&) = delete;
  CLuaStackGuard& operator=(const CLuaStackGuard&) = delete;

 private:
  CLuaState& m_state;
  int m_top;
};

// Sets the stack top back to a given value whenever the scope ends.
class CLuaStackRestore {
 public:
  CLuaStackRestore(CLuaState& state, int top);
  ~CLuaStackRestore();
  int getTop() const { return m_top; }
  CLuaStackRestore(const CLuaStackRestore&) = delete;
  CLuaStackRestore& operator=(const CLuaStackRestore&) = delete;

 private:
  int m_top;
  CLuaState& m_state;
};

// Pops a known number of values whenever the scope ends: for reads that know what they pushed,
// where asking for the top first would cost a call into the interpreter.
class CLuaStackPop {
 public:
  CLuaStackPop(CLuaState& state, int count);
  ~CLuaStackPop();
  CLuaStackPop(const CLuaStackPop&) = delete;
  CLuaStackPop& operator=(const CLuaStackPop&) = delete;

 private:
  CLuaState& m_state;
  int m_count;
};

}  // namespace Util

#pragma once

#include <exception>
#include <string>

namespace Util {

// Base of every error raised by the Lua wrapper. Each live instance (copies included) is
// counted, so stack guards can tell a normal scope exit from unwinding by a Lua error.
class ELuaException : public std::exception {
 public:
  explicit ELuaException(const std::string& message);
  ELuaException(const ELuaException& other);
  ELuaException& operator=(const ELuaException& other) = default;
  ~ELuaException() override;

  const char* what() const noexcept override { return m_message.c_str(); }

  // Number of Lua exception objects alive in the process.
  static int getLiveCount();

 private:
  std::string m_message;
};

// A chunk failed to compile or to run.
class ELuaParseError : public ELuaException {
 public:
  using ELuaException::ELuaException;
};

// A value of the wrong type (typed field getters, argument checks).
class ELuaBadType : public ELuaException {
 public:
  using ELuaException::ELuaException;
};

// A wrong number of arguments passed to a native function.
class ELuaBadArgCount : public ELuaException {
 public:
  using ELuaException::ELuaException;
};

// A Lua value that cannot be cast to the engine type asked for.
class ELuaBadCast : public ELuaException {
 public:
  ELuaBadCast() : ELuaException("bad lua cast") {}
};

// A table operation on a value that is not a table.
class ELuaNotATable : public ELuaException {
 public:
  using ELuaException::ELuaException;
};

}  // namespace Util

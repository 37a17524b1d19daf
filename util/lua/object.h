#pragma once

#include "util/base/obs_ptr.h"

#include <string>

namespace Util {

class CLuaState;
class CLuaEnumerator;
typedef int (*TLuaFunction)(CLuaState& state);

// One native function of an API table.
struct CLuaAPIEntry {
  const char* name;
  TLuaFunction function;
};

// A handle on one Lua value kept alive from the native side. The value lives in the Lua
// registry under the handle's own address, so a handle is never moved bitwise: copies make
// their own registry entry. The id names the value in error messages.
class CLuaObject {
 public:
  CLuaObject();
  // Takes the value on top of the state's stack, popping it.
  CLuaObject(CLuaState* state, const char* id);
  CLuaObject(CLuaState* state, const std::string& id);
  CLuaObject(const CLuaObject& other);
  CLuaObject& operator=(const CLuaObject& other);
  ~CLuaObject();

  void popValue(CLuaState* state, const char* id);
  void popValue(CLuaState* state, const std::string& id) { popValue(state, id.c_str()); }
  void push() const;
  bool isValid() const;
  CLuaState* getLuaState() const { return m_state.get(); }
  const std::string& getId() const { return m_id; }
  bool operator==(const CLuaObject& other) const;
  bool operator!=(const CLuaObject& other) const { return !(*this == other); }

  bool isNil() const;
  bool isNumber() const;
  bool isString() const;
  bool isFunction() const;
  bool isTable() const;
  bool isUserData() const;
  bool isEnumerable() const;
  bool toBoolean() const;
  double toNumber() const;
  std::string toString() const;
  const char* getTypeName() const;

  CLuaObject at(const char* key) const;
  CLuaObject atChecked(const char* key) const;
  CLuaObject newTable(const char* key);
  void setNil(const char* key);
  void setBool(const char* key, bool value);
  void setFunction(const char* key, TLuaFunction function, unsigned nUpvalues);
  void registerAPI(unsigned count, const CLuaAPIEntry* entries, unsigned nUpvalues,
                   void* const* upvalues, bool set);

  int call(int nArgs, int nResults);
  int callMethod(const char* name, int nArgs, int nResults);
  bool callNoThrow(int nArgs, int nResults);

  CLuaEnumerator enumerate() const;

  // The id of the value found under key in a value named parentId: "a.b", "a[3]", "b", "[3]".
  static std::string getChildId(const std::string& parentId, const std::string& key);

 private:
  // t[key] read with metamethods, named by the child id; the caller checks the type.
  CLuaObject getField(const char* key) const;
  void takeTop(CLuaState& state);
  void releaseValue();
  // Takes a method call's arguments off the stack, with the values it pushed above them.
  void dropCall(int pushed, int nArgs) const;
  // Pushes the value, asks the state about it, and sets the stack back.
  template <class R>
  R queryValue(R (CLuaState::*query)(int) const) const;
  int getLuaType() const;

  CObsPtr<CLuaState> m_state;
  std::string m_id;
  int m_ref = -2;  // LUA_NOREF: holds nothing
};

// Walks the pairs of a table through the global "next".
class CLuaEnumerator {
 public:
  explicit CLuaEnumerator(const CLuaObject& table);

  bool hasCurrent() const { return m_hasCurrent; }
  bool isFinished() const { return !m_hasCurrent; }
  const CLuaObject& key() const { return m_key; }
  const CLuaObject& value() const { return m_value; }
  void next();

 private:
  void step(const CLuaObject& previousKey);

  CLuaObject m_table;
  CLuaObject m_key;
  CLuaObject m_value;
  CLuaObject m_next;
  bool m_hasCurrent = false;
};

}  // namespace Util

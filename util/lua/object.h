#pragma once

#include "util/lua/state_link.h"

#include <cstddef>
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

// A handle on one Lua value kept alive from the native side (built with the state that keeps
// it, in util/lua/state.cpp). The value lives in a slot of the handle's own, on a stack the state
// keeps for the values native code holds, so a handle is never moved bitwise: copies take their own
// slot. The id names the value in error messages; the id of a value read from another is made from
// the other's id and the key only when something asks for it.
class CLuaObject {
 public:
  CLuaObject();
  // Takes the value on top of the state's stack, popping it.
  CLuaObject(CLuaState* state, const char* id);
  CLuaObject(CLuaState* state, const std::string& id);
  CLuaObject(const CLuaObject& other);
  CLuaObject& operator=(const CLuaObject& other);
  // The value and the id go to the new object; the old one is left holding nothing.
  CLuaObject(CLuaObject&& other) noexcept;
  CLuaObject& operator=(CLuaObject&& other) noexcept;
  // Inline: a chain of reads ends a temporary holding nothing at every step.
  __attribute__((always_inline)) ~CLuaObject() {
    if (m_ref >= 0 || m_idPart) releaseAll();
  }

  void popValue(CLuaState* state, const char* id);
  void popValue(CLuaState* state, const std::string& id) { popValue(state, id.c_str()); }
  void push() const;
  bool isValid() const;
  CLuaState* getLuaState() const { return m_state.get(); }
  const std::string& getId() const;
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

  // Read from a temporary (as in at("a").at("b")), the value read takes the temporary's slot.
  CLuaObject at(const char* key) const&;
  CLuaObject at(const char* key) &&;
  CLuaObject atChecked(const char* key) const;
  // The value at a path of keys joined by dots, "a.b.c": what at("a").at("b").at("c") gives,
  // id included, read in one call.
  CLuaObject atPath(const char* path) const&;
  CLuaObject atPath(const char* path) &&;
  CLuaObject newTable(const char* key);
  void setNil(const char* key);
  void setBool(const char* key, bool value);
  void setFunction(const char* key, TLuaFunction function, unsigned nUpvalues);
  void registerAPI(unsigned count, const CLuaAPIEntry* entries, unsigned nUpvalues,
                   void* const* upvalues, bool set);

  int call(int nArgs, int nResults);
  int callMethod(const char* name, int nArgs, int nResults);
  bool callNoThrow(int nArgs, int nResults);
  // A call in two steps, for callers that push the arguments after asking for the call: nothing
  // is moved under them. pushCall pushes the call's message handler and the function;
  // pushMethodCall the handler, the method read as callMethod reads it, and this value, its first
  // argument. The caller pushes the (other) arguments, then calls CLuaState::callPushed. Each
  // throws as call and callMethod do when there is nothing to call, having pushed nothing.
  void pushCall() const;
  void pushMethodCall(const char* name) const;
  // callMethod with the arguments given here (numbers, booleans, strings, held values, or
  // functions of the CLuaState& that each push one value into the room made for it), pushed above
  // the method and this value with the stack's room made once for them all; it throws as
  // callMethod does, as callPushed when the call fails, and as a function pushing an argument
  // throws, having left nothing of its own on the stack. Defined in util/lua/state.h.
  template <class... TArgs>
  int callMethodWith(const char* name, int nResults, const TArgs&... args);

  CLuaEnumerator enumerate() const;

  // The id of the value found under key in a value named parentId: "a.b", "a[3]", "b", "[3]".
  static std::string getChildId(const std::string& parentId, const std::string& key);

 private:
  friend class CLuaEnumerator;

  // The keys a value was read under, and the part of the value it was read from: an id is made
  // of them when it is asked for.
  class CIdPart;

  // A value read from parent under keys (a path of keys joined by dots when dotted), on top of
  // the stack with the given type: taken into a slot of its own, or into the one parent gives up.
  CLuaObject(int type, const CLuaObject& parent, const char* keys, size_t length, bool dotted);
  CLuaObject(int type, CLuaObject&& parent, const char* keys, size_t length, bool dotted);
  // The nil value with an empty id that reading from a value without fields gives.
  struct NilRead {};
  CLuaObject(const CLuaObject& parent, NilRead);
  // A value read from parent under keys into slot (a free one, or parent's own when parent is a
  // temporary), of the given type; a nil takes no slot.
  __attribute__((always_inline)) CLuaObject(int type, int slot, const CLuaObject& parent,
                                            const char* keys, size_t length, bool dotted);
  __attribute__((always_inline))
  CLuaObject(int type, int slot, CLuaObject&& parent, const char* keys, size_t length, bool dotted);
  // Takes the value on top, of the given type, as read from parent under key.
  void takeField(int type, const CLuaObject& parent, const char* key, size_t length);
  // Pushes the value at keys (a path of keys joined by dots when dotted), read with metamethods,
  // and returns its type; LUA_TNONE, with nothing pushed, when a value on the path before the
  // last is not enumerable. The caller has checked that this value is.
  int pushRead(const char* keys, size_t length, bool dotted) const;
  void takeTop(CLuaState& state, int type);
  // Takes the id's part of a temporary read under keys, extended in place where it alone holds it.
  void takeIdPartOf(CLuaObject& parent, const char* keys, size_t length, bool dotted);
  __attribute__((noinline)) void takeNewIdPartOf(CLuaObject& parent, const char* keys,
                                                 size_t length, bool dotted);
  // What a temporary read from is left as: holding nothing, as a moved-from object.
  void leaveEmpty();
  void releaseValue();
  void releaseAll();
  void releaseId();
  CIdPart* getIdPart() const { return m_idPart ? m_idPart : makeIdPart(); }
  CIdPart* makeIdPart() const;
  [[noreturn]] void throwNotAFunction(const char* key, int luaType) const;
  // pushMethodCall, with room for nArgs more values above what it pushed.
  void pushMethodCall(const char* name, int nArgs) const;
  // The same, the method read by the interpreter's rules through the stack, with no more room.
  void pushInterpretedMethodCall(const char* name) const;

  CLuaStateLink<CLuaState> m_state;
  // The id, once made: given, or made from m_idPart when first asked for.
  mutable std::string m_id;
  mutable CIdPart* m_idPart = nullptr;
  mutable bool m_idMade = true;
  // The value's Lua type: a value held never changes type, so tests need not push it.
  int m_type = -1;  // LUA_TNONE: holds nothing
  int m_ref = -2;   // LUA_NOREF: holds nothing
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

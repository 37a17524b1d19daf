#include "util/lua/object.h"

#include "util/lua/state.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace Util {

namespace {

bool isCallFailure(int status) {
  return status == LUA_ERRRUN || status == LUA_ERRMEM || status == LUA_ERRERR ||
         status == LUA_ERRGCMM;
}

// The base library's "next", for states that did not open it.
int nextOfTable(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

}  // namespace

CLuaObject::CLuaObject() = default;

CLuaObject::CLuaObject(CLuaState* state, const char* id) : m_id(id ? id : "") { takeTop(*state); }

CLuaObject::CLuaObject(CLuaState* state, const std::string& id) : m_id(id) { takeTop(*state); }

CLuaObject::CLuaObject(const CLuaObject& other) {
  if (!other.isValid()) return;
  other.push();
  m_id = other.m_id;
  takeTop(*other.getLuaState());
}

CLuaObject& CLuaObject::operator=(const CLuaObject& other) {
  if (this == &other) return *this;
  releaseValue();
  if (other.isValid()) {
    other.push();
    m_id = other.m_id;
    takeTop(*other.getLuaState());
  } else {
    m_state = nullptr;
    m_id.clear();
  }
  return *this;
}

CLuaObject::~CLuaObject() { releaseValue(); }

// The value is held under a reference of the registry: pushing it back, which every use of the
// value does, is an array read (nil needs no slot: it comes back as LUA_REFNIL's).
static_assert(LUA_NOREF == -2, "CLuaObject::m_ref starts as LUA_NOREF");

void CLuaObject::takeTop(CLuaState& state) {
  m_state = &state;
  m_ref = luaL_ref(state.getState(), LUA_REGISTRYINDEX);
}

void CLuaObject::releaseValue() {
  const int ref = m_ref;
  m_ref = LUA_NOREF;
  if (!isValid()) return;
  luaL_unref(m_state->getState(), LUA_REGISTRYINDEX, ref);
}

void CLuaObject::popValue(CLuaState* state, const char* id) {
  releaseValue();
  m_id = id ? id : "";
  takeTop(*state);
}

bool CLuaObject::isValid() const {
  // A closed interpreter counts as gone, even while its owner object still exists.
  return !m_state.isNull() && m_state->getState() != nullptr;
}

void CLuaObject::push() const {
  lua_State* L = m_state->getState();
  if (!lua_checkstack(L, 1)) throw ELuaException("Lua stack overflow");
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
}

bool CLuaObject::operator==(const CLuaObject& other) const {
  if (!isValid() || !other.isValid() || getLuaState() != other.getLuaState()) return false;
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  other.push();
  return m_state->rawEqual(-1, -2);
}

// ---------------------------------------------------------------------------------------------
// Tests and conversions

template <class R>
R CLuaObject::queryValue(R (CLuaState::*query)(int) const) const {
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  return (m_state.get()->*query)(-1);
}

int CLuaObject::getLuaType() const { return queryValue(&CLuaState::getType); }
bool CLuaObject::isNil() const { return getLuaType() == LUA_TNIL; }
bool CLuaObject::isFunction() const { return getLuaType() == LUA_TFUNCTION; }
bool CLuaObject::isTable() const { return getLuaType() == LUA_TTABLE; }
bool CLuaObject::isNumber() const { return queryValue(&CLuaState::isNumber); }
bool CLuaObject::isString() const { return queryValue(&CLuaState::isString); }
bool CLuaObject::isUserData() const { return queryValue(&CLuaState::isUserData); }
bool CLuaObject::toBoolean() const { return queryValue(&CLuaState::toBoolean); }
double CLuaObject::toNumber() const { return queryValue(&CLuaState::toNumber); }

std::string CLuaObject::toString() const {
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  size_t length = 0;
  const char* text = lua_tolstring(m_state->getState(), -1, &length);
  return text ? std::string(text, length) : std::string();
}

const char* CLuaObject::getTypeName() const { return m_state->getTypeName(getLuaType()); }

bool CLuaObject::isEnumerable() const {
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  lua_State* L = m_state->getState();
  if (lua_istable(L, -1)) return true;
  if (!lua_getmetatable(L, -1)) return false;
  lua_pushstring(L, "__next");
  lua_rawget(L, -2);
  return lua_isfunction(L, -1);
}

// ---------------------------------------------------------------------------------------------
// Tables

std::string CLuaObject::getChildId(const std::string& parentId, const std::string& key) {
  const bool index = !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]));
  if (index) return parentId + "[" + key + "]";
  return parentId.empty() ? key : parentId + "." + key;
}

CLuaObject CLuaObject::at(const char* key) const {
  if (!isEnumerable()) {
    m_state->pushNil();
    return CLuaObject(m_state.get(), "");
  }
  return getField(key);
}

CLuaObject CLuaObject::getField(const char* key) const {
  CLuaStackGuard guard(*m_state);
  push();
  m_state->pushString(key);
  m_state->protectedGetTable(-2);
  m_state->remove(-2);
  return CLuaObject(m_state.get(), getChildId(m_id, key));
}

CLuaObject CLuaObject::atChecked(const char* key) const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Can't get key '%s' in object '%s' because type is '%s', it is not a table.",
                     key, m_id.c_str(), getTypeName()));
  return getField(key);
}

CLuaObject CLuaObject::newTable(const char* key) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to create a subtable '%s' on object '%s' of type %s (not a table).",
                     key, m_id.c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->newTable();
  m_state->protectedSetTable(-3);
  return atChecked(key);
}

void CLuaObject::setNil(const char* key) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to set a value 'nil' at key %s on object '%s' of type %s (not a "
                     "table).",
                     key, m_id.c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->pushNil();
  m_state->protectedSetTable(-3);
}

void CLuaObject::setBool(const char* key, bool value) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to set a value '%s' at key %s on object '%s' of type %s (not a "
                     "table).",
                     value ? "true" : "false", key, m_id.c_str(), getTypeName()));
  CLuaStackRestore restore(*m_state, m_state->getTop());
  push();
  m_state->pushString(key);
  m_state->pushBoolean(value);
  m_state->protectedSetTable(-3);
}

void CLuaObject::setFunction(const char* key, TLuaFunction function, unsigned nUpvalues) {
  const int n = static_cast<int>(nUpvalues);
  if (!isTable()) {
    // The upvalues were handed over to be consumed, whatever the outcome.
    m_state->pop(n);
    throw ELuaNotATable(
        formatString("Trying to set a function value '%lxd' at key %s on object '%s' of type %s "
                     "(not a table).",
                     static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(function)), key,
                     m_id.c_str(), getTypeName()));
  }
  // The upvalues sit on top of the stack: the closure takes them, then goes into the table.
  CLuaStackGuard guard(*m_state, -n);
  m_state->pushClosure(function, n);
  push();
  m_state->pushString(key);
  m_state->pushValue(-3);
  m_state->protectedSetTable(-3);
  m_state->pop(2);
}

void CLuaObject::registerAPI(unsigned count, const CLuaAPIEntry* entries, unsigned nUpvalues,
                             void* const* upvalues, bool set) {
  if (!isTable())
    throw ELuaNotATable("Tried to register an api into an object that is not a table");
  for (unsigned e = 0; e < count; ++e) {
    if (!set) {
      setNil(entries[e].name);
      continue;
    }
    for (unsigned u = 0; u < nUpvalues; ++u) m_state->pushLightUserData(upvalues[u]);
    setFunction(entries[e].name, entries[e].function, nUpvalues);
  }
}

// ---------------------------------------------------------------------------------------------
// Calls

int CLuaObject::call(int nArgs, int nResults) {
  const int entryTop = m_state->getTop();
  if (!isFunction())
    throw ELuaException(formatString("Calling a non function object (id = %s, type = %s)",
                                     m_id.c_str(), getTypeName()));
  push();
  m_state->insert(-(nArgs + 1));
  const int status = m_state->callProtected(nArgs, nResults);
  if (isCallFailure(status)) {
    std::string message = m_state->popErrorMessage();
    m_state->setTop(std::max(0, entryTop - nArgs));
    throw ELuaException(message);
  }
  return status;
}

int CLuaObject::callMethod(const char* name, int nArgs, int nResults) {
  // Called at draw time for every scripted shader: the method stays on the stack (no reference
  // to it, no id for it) unless it cannot be called. Where the top is is asked only when a call
  // fails: the stack is otherwise reached relative to its top.
  lua_State* L = m_state->getState();
  // Room for the message handler, the object, its method (or metatable), and the copies of the
  // arguments the call takes.
  if (!lua_checkstack(L, nArgs + 3)) throw ELuaException("Lua stack overflow");
  m_state->pushMessageHandler();
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
  const int type = lua_type(L, -1);
  if (type != LUA_TTABLE && type != LUA_TUSERDATA) {
    dropCall(2, nArgs);
    throw ELuaException(
        formatString("Can't call method : object is not a table (id = %s)", m_id.c_str()));
  }
  // A table without a metatable runs no script code when read: read as the interpreter reads it.
  // User data (bound engine objects, script classes of the binding layer) find their methods
  // through their metatable, so the method is read with metamethods whatever the type.
  if (type == LUA_TTABLE && !lua_getmetatable(L, -1)) {
    m_state->pushRawField(-1, name);
  } else {
    if (type == LUA_TTABLE) lua_pop(L, 1);
    try {
      m_state->pushString(name);
      m_state->protectedGetTable(-2);
    } catch (const ELuaException&) {
      dropCall(2, nArgs);
      throw;
    }
  }
  if (!lua_isfunction(L, -1)) {
    const std::string text = formatString("Calling a non function object (id = %s, type = %s)",
                                          getChildId(m_id, name).c_str(), luaL_typename(L, -1));
    dropCall(3, nArgs);
    throw ELuaException(text);
  }
  lua_insert(L, -2);
  const int status = m_state->callMethodProtected(nArgs, nResults);
  if (isCallFailure(status)) {
    // The error message took the place of the arguments and all the call pushed.
    throw ELuaException(m_state->popErrorMessage());
  }
  return status;
}

// A method call that cannot go on takes its arguments off the stack, and the pushed values it
// made above them.
void CLuaObject::dropCall(int pushed, int nArgs) const {
  m_state->setTop(std::max(0, m_state->getTop() - pushed - nArgs));
}

bool CLuaObject::callNoThrow(int nArgs, int nResults) {
  if (!isFunction()) {
    debugLog("Calling a non function object (id = %s, type = %s)", m_id.c_str(), getTypeName());
    m_state->pop(nArgs);
    return false;
  }
  push();
  m_state->insert(-(nArgs + 1));
  const int status = m_state->callProtected(nArgs, nResults);
  if (isCallFailure(status)) debugLog(m_state->popErrorMessage());
  return status == LUA_OK;
}

// ---------------------------------------------------------------------------------------------
// Enumeration

CLuaEnumerator CLuaObject::enumerate() const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Called CLuaObject::enumerate on an object that has no enumeration (not a "
                     "table or no '__next' method in the metatable). Object is '%s' with type "
                     "'%s'",
                     m_id.c_str(), getTypeName()));
  return CLuaEnumerator(*this);
}

CLuaEnumerator::CLuaEnumerator(const CLuaObject& table) {
  CLuaState* state = table.getLuaState();
  m_next = state->getGlobals().at("next");
  if (!m_next.isFunction()) {
    // A state without the base library still walks its tables, with the same traversal.
    state->pushCFunction(nextOfTable);
    m_next.popValue(state, "next");
  }
  m_table = table;
  state->pushNil();
  CLuaObject noKey(state, "");
  step(noKey);
}

void CLuaEnumerator::next() {
  if (!m_hasCurrent) return;
  CLuaObject previousKey = m_key;
  step(previousKey);
}

void CLuaEnumerator::step(const CLuaObject& previousKey) {
  CLuaState* state = m_table.getLuaState();
  m_hasCurrent = false;
  m_table.push();
  previousKey.push();
  if (!m_next.callNoThrow(2, 2)) return;
  state->pushValue(-2);
  const char* keyText = state->toString(-1);
  const std::string valueId = CLuaObject::getChildId(m_table.getId(), keyText ? keyText : "");
  state->pop(1);
  m_value.popValue(state, valueId);
  m_key.popValue(state, "");
  m_hasCurrent = !m_key.isNil();
}

}  // namespace Util

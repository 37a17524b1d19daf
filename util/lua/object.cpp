#include "util/lua/object.h"

#include "util/lua/state.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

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

// A table, or a value whose metatable has a function under "__next": the value on top of the
// stack, of the given type, with room for two more above it.
bool isEnumerableOnTop(lua_State* L, int type) {
  if (type == LUA_TTABLE) return true;
  if (!lua_getmetatable(L, -1)) return false;
  lua_pushliteral(L, "__next");
  lua_rawget(L, -2);
  const bool enumerable = lua_isfunction(L, -1);
  lua_pop(L, 2);
  return enumerable;
}

// Where the key that starts at key ends: at the next dot of a dotted path, or at end.
const char* endOfKey(const char* key, const char* end, bool dotted) {
  if (!dotted) return end;
  while (key != end && *key != '.') ++key;
  return key;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ids

// The keys a value was read under (one, or those of a path), each ended by a zero byte, and the
// part of the value they were read from; a part without a parent holds a whole id. Values read
// from one value share its part, and parts become text only when an id is asked for (an error
// message names the value, or its owner asks), never on the way that reads fields or calls.
// Parts take blocks the state keeps for reuse; a value read from a temporary that alone holds its
// part adds its key to that part when the block has room.
class CLuaObject::CIdPart {
 public:
  static CIdPart* make(CLuaState* state, CIdPart* parent, const char* keys, size_t length,
                       bool dotted) {
    const size_t size = sizeof(CIdPart) + length + 1;
    const bool pooled = state && size <= CLuaState::IdBlockSize;
    void* block = pooled ? state->takeIdBlock() : ::operator new(size);
    const size_t capacity = (pooled ? CLuaState::IdBlockSize : size) - sizeof(CIdPart);
    CIdPart* part = new (block) CIdPart(parent, uint32_t(capacity), pooled);
    part->put(keys, length, dotted);
    if (parent) ++parent->m_refs;
    return part;
  }

  void addRef() { ++m_refs; }

  // Adds keys to a part that only the value giving it up holds, if they fit.
  bool tryAppend(const char* keys, size_t length, bool dotted) {
    if (m_refs != 1 || !m_parent || m_capacity - m_length < length + 1) return false;
    put(keys, length, dotted);
    return true;
  }

  // The last release lets the part go, and its hold on its parent with it; state is null once
  // the state is gone.
  static void release(CIdPart* part, CLuaState* state) {
    while (part && --part->m_refs == 0) {
      CIdPart* const parent = part->m_parent;
      const bool pooled = part->m_pooled;
      part->~CIdPart();
      if (pooled && state) {
        state->giveIdBlock(part);
      } else {
        ::operator delete(part);
      }
      part = parent;
    }
  }

  std::string makeId() const {
    const char* const text = getText();
    if (!m_parent) return std::string(text, m_length);
    std::string id = m_parent->makeId();
    for (const char* key = text; key != text + m_length; key += std::strlen(key) + 1)
      id = getChildId(id, key);
    return id;
  }

 private:
  CIdPart(CIdPart* parent, uint32_t capacity, bool pooled)
      : m_parent(parent), m_capacity(capacity), m_pooled(pooled) {}

  // Keys end with a zero byte each, the dots of a dotted path included; a part without a parent
  // keeps its text whole.
  void put(const char* keys, size_t length, bool dotted) {
    char* const text = getText() + m_length;
    std::memcpy(text, keys, length);
    text[length] = '\0';
    if (dotted)
      for (size_t i = 0; i < length; ++i)
        if (text[i] == '.') text[i] = '\0';
    m_length += uint32_t(length + (m_parent ? 1 : 0));
  }

  // The text follows the part in its block.
  char* getText() { return reinterpret_cast<char*>(this + 1); }
  const char* getText() const { return reinterpret_cast<const char*>(this + 1); }

  CIdPart* m_parent;
  uint32_t m_length = 0;  // the keys' bytes, their zero bytes included
  uint32_t m_capacity;
  int m_refs = 1;
  bool m_pooled;
};

// A value named from outside gets a part of its own the first time a value is read from it, and
// keeps it for the values read later.
CLuaObject::CIdPart* CLuaObject::makeIdPart() const {
  m_idPart = CIdPart::make(m_state.get(), nullptr, m_id.data(), m_id.size(), false);
  return m_idPart;
}

const std::string& CLuaObject::getId() const {
  if (!m_idMade) {
    m_id = m_idPart->makeId();
    m_idMade = true;
  }
  return m_id;
}

void CLuaObject::releaseId() {
  CIdPart::release(m_idPart, m_state.get());
  m_idPart = nullptr;
  m_idMade = true;
}

std::string CLuaObject::getChildId(const std::string& parentId, const std::string& key) {
  const bool index = !key.empty() && std::isdigit(static_cast<unsigned char>(key[0]));
  if (index) return parentId + "[" + key + "]";
  return parentId.empty() ? key : parentId + "." + key;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

// The value is held in a registry slot: pushing it back, which every use of the value does, is
// an array read. Nil needs no slot: it comes back as LUA_REFNIL's.
static_assert(LUA_NOREF == -2 && LUA_TNONE == -1, "the defaults of CLuaObject's members");

CLuaObject::CLuaObject() = default;

CLuaObject::CLuaObject(CLuaState* state, const char* id) : m_id(id ? id : "") {
  takeTop(*state, lua_type(state->getState(), -1));
}

CLuaObject::CLuaObject(CLuaState* state, const std::string& id) : m_id(id) {
  takeTop(*state, lua_type(state->getState(), -1));
}

CLuaObject::CLuaObject(int type, const CLuaObject& parent, const char* keys, size_t length,
                       bool dotted)
    : m_state(parent.m_state),
      m_idPart(CIdPart::make(m_state.get(), parent.getIdPart(), keys, length, dotted)),
      m_idMade(false),
      m_type(type) {
  if (type == LUA_TNIL) {
    lua_settop(m_state->getState(), -2);
    m_ref = LUA_REFNIL;
  } else {
    m_ref = m_state->takeSlot();
  }
}

// Read from a temporary, which is left holding nothing: its slot and, when it alone holds it, its
// id's part go to the value read.
CLuaObject::CLuaObject(int type, CLuaObject&& parent, const char* keys, size_t length, bool dotted)
    : m_state(parent.m_state), m_idMade(false), m_type(type) {
  CLuaState* const state = m_state.get();
  CIdPart* const part = parent.getIdPart();
  if (part->tryAppend(keys, length, dotted)) {
    m_idPart = part;
  } else {
    m_idPart = CIdPart::make(state, part, keys, length, dotted);
    CIdPart::release(part, state);
  }
  lua_State* const L = state->getState();
  if (type == LUA_TNIL) {
    lua_settop(L, -2);
    m_ref = LUA_REFNIL;
    parent.releaseValue();
  } else if (parent.m_ref >= 0) {
    lua_rawseti(L, LUA_REGISTRYINDEX, parent.m_ref);
    m_ref = parent.m_ref;
  } else {
    m_ref = state->takeSlot();
  }
  parent.m_state = nullptr;
  parent.m_id.clear();
  parent.m_idPart = nullptr;
  parent.m_idMade = true;
  parent.m_type = LUA_TNONE;
  parent.m_ref = LUA_NOREF;
}

CLuaObject::CLuaObject(const CLuaObject& parent, NilRead)
    : m_state(parent.m_state), m_type(LUA_TNIL), m_ref(LUA_REFNIL) {}

CLuaObject::CLuaObject(const CLuaObject& other) { *this = other; }

CLuaObject& CLuaObject::operator=(const CLuaObject& other) {
  if (this == &other) return *this;
  releaseValue();
  releaseId();
  m_id = other.m_id;
  m_idMade = other.m_idMade;
  m_idPart = other.m_idPart;
  if (m_idPart) m_idPart->addRef();
  if (!other.isValid()) {
    m_state = nullptr;
    m_type = LUA_TNONE;
    return *this;
  }
  m_state = other.m_state;
  m_type = other.m_type;
  if (m_type == LUA_TNIL) {
    m_ref = LUA_REFNIL;
  } else {
    other.push();
    m_ref = m_state->takeSlot();
  }
  return *this;
}

CLuaObject::CLuaObject(CLuaObject&& other) noexcept { *this = std::move(other); }

CLuaObject& CLuaObject::operator=(CLuaObject&& other) noexcept {
  if (this == &other) return *this;
  releaseValue();
  releaseId();
  m_state = other.m_state;
  m_id.swap(other.m_id);
  m_idPart = other.m_idPart;
  m_idMade = other.m_idMade;
  m_type = other.m_type;
  m_ref = other.m_ref;
  other.m_state = nullptr;
  other.m_idPart = nullptr;
  other.m_idMade = true;
  other.m_type = LUA_TNONE;
  other.m_ref = LUA_NOREF;
  return *this;
}

CLuaObject::~CLuaObject() {
  releaseValue();
  if (m_idPart) CIdPart::release(m_idPart, m_state.get());
}

void CLuaObject::takeTop(CLuaState& state, int type) {
  if (m_state.get() != &state) m_state = &state;
  m_type = type;
  if (type == LUA_TNIL) {
    lua_settop(state.getState(), -2);
    m_ref = LUA_REFNIL;
  } else {
    m_ref = state.takeSlot();
  }
}

void CLuaObject::takeField(int type, const CLuaObject& parent, const char* key, size_t length) {
  CIdPart* const part = CIdPart::make(parent.m_state.get(), parent.getIdPart(), key, length, false);
  releaseValue();
  releaseId();
  m_idPart = part;
  m_idMade = false;
  takeTop(*parent.m_state, type);
}

void CLuaObject::releaseValue() {
  const int ref = m_ref;
  m_ref = LUA_NOREF;
  if (ref < 0) return;
  // A closed interpreter has let every value go.
  CLuaState* const state = m_state.get();
  if (state && state->getState()) state->freeSlot(ref);
}

void CLuaObject::popValue(CLuaState* state, const char* id) {
  releaseValue();
  releaseId();
  m_id = id ? id : "";
  takeTop(*state, lua_type(state->getState(), -1));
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
  push();
  const CLuaStackPop popThis(*m_state, 1);
  other.push();
  const CLuaStackPop popOther(*m_state, 1);
  return m_state->rawEqual(-1, -2);
}

// ---------------------------------------------------------------------------------------------
// Tests and conversions: a value held never changes type, so only what the type leaves open
// needs the value pushed.

bool CLuaObject::isNil() const { return m_type == LUA_TNIL; }
bool CLuaObject::isFunction() const { return m_type == LUA_TFUNCTION; }
bool CLuaObject::isTable() const { return m_type == LUA_TTABLE; }
bool CLuaObject::isString() const { return m_type == LUA_TSTRING || m_type == LUA_TNUMBER; }

bool CLuaObject::isUserData() const {
  return m_type == LUA_TUSERDATA || m_type == LUA_TLIGHTUSERDATA;
}

bool CLuaObject::isNumber() const {
  if (m_type != LUA_TSTRING) return m_type == LUA_TNUMBER;
  push();
  const CLuaStackPop pop(*m_state, 1);
  return m_state->isNumber(-1);
}

bool CLuaObject::toBoolean() const {
  if (m_type != LUA_TBOOLEAN) return m_type != LUA_TNIL;
  push();
  const CLuaStackPop pop(*m_state, 1);
  return m_state->toBoolean(-1);
}

double CLuaObject::toNumber() const {
  if (m_type != LUA_TNUMBER && m_type != LUA_TSTRING) return 0;
  push();
  const CLuaStackPop pop(*m_state, 1);
  return m_state->toNumber(-1);
}

std::string CLuaObject::toString() const {
  if (m_type != LUA_TSTRING && m_type != LUA_TNUMBER) return std::string();
  push();
  const CLuaStackPop pop(*m_state, 1);
  size_t length = 0;
  const char* text = lua_tolstring(m_state->getState(), -1, &length);
  return std::string(text, length);
}

const char* CLuaObject::getTypeName() const { return m_state->getTypeName(m_type); }

bool CLuaObject::isEnumerable() const {
  if (m_type == LUA_TTABLE) return true;
  m_state->ensureRoom(3);
  push();
  const CLuaStackPop pop(*m_state, 1);
  return isEnumerableOnTop(m_state->getState(), m_type);
}

// ---------------------------------------------------------------------------------------------
// Tables

// The values of a path stay on the stack until its end, each read from the one under it, and go
// in one step.
int CLuaObject::pushRead(const char* keys, size_t length, bool dotted) const {
  CLuaState& state = *m_state;
  lua_State* const L = state.getState();
  const char* const end = keys + length;
  state.ensureRoom(CLuaState::FieldReadRoom + 1);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
  int type = m_type;
  for (int pushed = 1;; ++pushed) {
    const char* const keyEnd = endOfKey(keys, end, dotted);
    try {
      type = state.pushFieldOf(type, keys, size_t(keyEnd - keys));
    } catch (const ELuaException&) {
      lua_settop(L, -(pushed + 1));
      throw;
    }
    if (keyEnd == end) {
      // The value takes the place of the first, and the others go.
      lua_replace(L, -(pushed + 1));
      if (pushed > 1) lua_settop(L, -pushed);
      return type;
    }
    keys = keyEnd + 1;
    if (!isEnumerableOnTop(L, type)) {
      lua_settop(L, -(pushed + 2));
      return LUA_TNONE;
    }
    if (pushed % CLuaState::FieldReadRoom == 0) state.ensureRoom(CLuaState::FieldReadRoom + 1);
  }
}

CLuaObject CLuaObject::at(const char* key) const& {
  if (m_type != LUA_TTABLE && !isEnumerable()) return CLuaObject(*this, NilRead());
  const size_t length = std::strlen(key);
  return CLuaObject(pushRead(key, length, false), *this, key, length, false);
}

CLuaObject CLuaObject::at(const char* key) && {
  if (m_type != LUA_TTABLE && !isEnumerable()) return CLuaObject(*this, NilRead());
  const size_t length = std::strlen(key);
  return CLuaObject(pushRead(key, length, false), std::move(*this), key, length, false);
}

CLuaObject CLuaObject::atPath(const char* path) const& {
  if (m_type != LUA_TTABLE && !isEnumerable()) return CLuaObject(*this, NilRead());
  const size_t length = std::strlen(path);
  const int type = pushRead(path, length, true);
  if (type == LUA_TNONE) return CLuaObject(*this, NilRead());
  return CLuaObject(type, *this, path, length, true);
}

CLuaObject CLuaObject::atPath(const char* path) && {
  if (m_type != LUA_TTABLE && !isEnumerable()) return CLuaObject(*this, NilRead());
  const size_t length = std::strlen(path);
  const int type = pushRead(path, length, true);
  if (type == LUA_TNONE) return CLuaObject(*this, NilRead());
  return CLuaObject(type, std::move(*this), path, length, true);
}

CLuaObject CLuaObject::atChecked(const char* key) const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Can't get key '%s' in object '%s' because type is '%s', it is not a table.",
                     key, getId().c_str(), getTypeName()));
  return at(key);
}

CLuaObject CLuaObject::newTable(const char* key) {
  if (!isTable())
    throw ELuaNotATable(
        formatString("Trying to create a subtable '%s' on object '%s' of type %s (not a table).",
                     key, getId().c_str(), getTypeName()));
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
                     key, getId().c_str(), getTypeName()));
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
                     value ? "true" : "false", key, getId().c_str(), getTypeName()));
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
                     getId().c_str(), getTypeName()));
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

void CLuaObject::throwNotAFunction(const char* key, int luaType) const {
  throw ELuaException(formatString("Calling a non function object (id = %s, type = %s)",
                                   key ? getChildId(getId(), key).c_str() : getId().c_str(),
                                   m_state->getTypeName(luaType)));
}

int CLuaObject::call(int nArgs, int nResults) {
  if (m_type != LUA_TFUNCTION) throwNotAFunction(nullptr, m_type);
  const int status = m_state->callHeld(m_ref, nArgs, nResults);
  // The error message took the place of the function and its arguments.
  if (status != LUA_OK && isCallFailure(status)) throw ELuaException(m_state->popErrorMessage());
  return status;
}

// Called at draw time for every scripted shader: the method stays on the stack (no handle on it,
// no id for it) unless it cannot be called.
int CLuaObject::callMethod(const char* name, int nArgs, int nResults) {
  CLuaState& state = *m_state;
  if (m_type != LUA_TTABLE && m_type != LUA_TUSERDATA) {
    state.setTop(std::max(0, state.getTop() - nArgs));
    throw ELuaException(
        formatString("Can't call method : object is not a table (id = %s)", getId().c_str()));
  }
  const int status = state.callMethodHeld(m_ref, m_type, name, nArgs, nResults);
  if (status <= CLuaState::NotAFunction) {
    // The arguments, then the message handler, the object and what was read as the method.
    const CLuaStackPop pop(state, nArgs + 3);
    throwNotAFunction(name, CLuaState::NotAFunction - status);
  }
  if (status != LUA_OK && isCallFailure(status)) throw ELuaException(state.popErrorMessage());
  return status;
}

bool CLuaObject::callNoThrow(int nArgs, int nResults) {
  if (m_type != LUA_TFUNCTION) {
    debugLog("Calling a non function object (id = %s, type = %s)", getId().c_str(), getTypeName());
    m_state->pop(nArgs);
    return false;
  }
  const int status = m_state->callHeld(m_ref, nArgs, nResults);
  if (status != LUA_OK && isCallFailure(status)) debugLog(m_state->popErrorMessage());
  return status == LUA_OK;
}

void CLuaObject::pushCall() const {
  if (m_type != LUA_TFUNCTION) throwNotAFunction(nullptr, m_type);
  m_state->ensureRoom(2);
  lua_State* const L = m_state->getState();
  lua_pushcfunction(L, CLuaState::messageHandler);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
}

void CLuaObject::pushMethodCall(const char* name) const {
  CLuaState& state = *m_state;
  if (m_type != LUA_TTABLE && m_type != LUA_TUSERDATA)
    throw ELuaException(
        formatString("Can't call method : object is not a table (id = %s)", getId().c_str()));
  const int read = state.callMethodHeld(m_ref, m_type, name, 0, CLuaState::PushOnly);
  if (read <= CLuaState::NotAFunction) {
    state.pop(3);
    throwNotAFunction(name, CLuaState::NotAFunction - read);
  }
  // handler, object, method: the method goes under the object
  lua_insert(state.getState(), -2);
}

// ---------------------------------------------------------------------------------------------
// Enumeration

CLuaEnumerator CLuaObject::enumerate() const {
  if (!isEnumerable())
    throw ELuaNotATable(
        formatString("Called CLuaObject::enumerate on an object that has no enumeration (not a "
                     "table or no '__next' method in the metatable). Object is '%s' with type "
                     "'%s'",
                     getId().c_str(), getTypeName()));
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
  CLuaState& state = *m_table.getLuaState();
  m_hasCurrent = false;
  m_table.push();
  previousKey.push();
  if (!m_next.callNoThrow(2, 2)) return;
  // The value is named after the key's text (that of a copy of the key, converted), made into
  // an id only when asked for.
  lua_State* const L = state.getState();
  if (!lua_checkstack(L, 2)) throw ELuaException("Lua stack overflow");
  lua_pushvalue(L, -2);
  const char* keyText = lua_tostring(L, -1);
  lua_pushvalue(L, -2);
  m_value.takeField(lua_type(L, -1), m_table, keyText ? keyText : "",
                    keyText ? std::strlen(keyText) : 0);
  state.pop(2);
  m_key.popValue(&state, "");
  m_hasCurrent = !m_key.isNil();
}

}  // namespace Util

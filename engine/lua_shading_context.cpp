/*
 * Makes the engine's shading context readable from Lua as the class "ShadingContext". Most entries
 * read a member of the object directly, while "MVP" goes through a small function that asks the
 * context for the matrix on each read.
 */
#include <luabind/luabind.hpp>

#include "engine/lua_shading.h"
#include "sl/shading_context.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace Engine {

namespace {

// A free function taking the context as its first argument is a form luabind accepts as a property
// getter. It returns by value, so a script gets its own matrix.
Util::CMatrix4 modelViewProjection(const SL::CShadingContext& context) { return context.getMVP(); }

}  // namespace

// Read-only: scripts see the draw's values but never change them. No constructor either: the
// objects only come from the engine.
void registerLuaShadingContextClass(Util::CLuaState& state) {
  using SL::CShadingContext;
  // Must precede luabind::module, which needs luabind opened on the state.
  Util::openLuaBind(state);
  // "MVP" is given a getter and no setter, which makes it read-only like the def_readonly members.
  luabind::module(state.getState())[luabind::class_<CShadingContext>("ShadingContext")
                                        .def_readonly("Time", &CShadingContext::Time)
                                        .def_readonly("LocalTime", &CShadingContext::LocalTime)
                                        .def_readonly("LocalViewer", &CShadingContext::LocalViewer)
                                        .def_readonly("LocalLight", &CShadingContext::LocalLight)
                                        .def_readonly("LightRadius", &CShadingContext::LightRadius)
                                        .def_readonly("LightColor", &CShadingContext::LightColor)
                                        .def_readonly("ModelMatrix", &CShadingContext::ModelMatrix)
                                        .def_readonly("InvertedModelMatrix",
                                                      &CShadingContext::InvertedModelMatrix)
                                        .def_readonly("LightMatrix", &CShadingContext::LightMatrix)
                                        .property("MVP", &modelViewProjection)];
}

}  // namespace Engine

#pragma once

namespace Engine {

// Registers "CFX" and "CFXInstance", then the particle library's classes; only the first call
// does anything.
void registerFXClasses();

}  // namespace Engine

#pragma once

namespace Engine {

// Enters the engine's persistent classes into the class registry; called once at start-up,
// before any scene is read.
void registerClasses();

}  // namespace Engine

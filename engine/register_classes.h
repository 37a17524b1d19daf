#pragma once

namespace Engine {

// Enters the engine's persistent classes into the class registry; called once at start-up,
// before any scene is read.
void registerClasses();
// What a scene file may hold that the engine reads: the engine's classes (registerClasses), the
// shading library's (the parameters, textures and texture-coordinate generators of the shade
// trees a scene stores, in light materials) and the driver's textures those trees name.
// Whatever reads or writes scenes calls it.
void registerSceneClasses();

}  // namespace Engine

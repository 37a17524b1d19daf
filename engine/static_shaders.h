#pragma once
// The engine's objects that live for the whole process, built before the program's entry in the
// order below, without a driver: the two vertex shaders lights use for their depth and shadow
// passes (the position transform by c0..c3, and the same with texture coordinate 0 =
// (c5.x, c4 . position)), the omni light's shadow-volume shader and the volume fog's two state
// blocks. Their users create the device objects once the driver exists.
namespace Driver3D {
class CStateBlock;
class CVertexShader;
class IDriver;
}  // namespace Driver3D

namespace Engine {

Driver3D::CVertexShader& getStaticTransformShader();
// Transforms each vertex by the four registers its blend index selects.
extern Driver3D::CVertexShader g_omniShadowVolumeVertexShader;
Driver3D::CVertexShader& getStaticDepthShader();
// The fog's depth parameter through the ramp texture into alpha, and the fog colour weighted by
// that alpha: default states until the first fog light draws.
extern Driver3D::CStateBlock g_volumeFogRampStates;
extern Driver3D::CStateBlock g_volumeFogColourStates;

// Creates the device shaders of the transform and depth shaders, once the driver is up and its
// shader cache is loaded.
void initStaticShaders(Driver3D::IDriver& driver);

}  // namespace Engine

#pragma once
// The two vertex shaders lights use for their depth and shadow passes: the position transform by
// c0..c3, and the same with texture coordinate 0 = (c5.x, c4 . position).
namespace Driver3D {
class CVertexShader;
class IDriver;
}  // namespace Driver3D

namespace Engine {

Driver3D::CVertexShader& getStaticTransformShader();
Driver3D::CVertexShader& getStaticDepthShader();

// Creates the device shaders of both, once the driver is up and its shader cache is loaded.
void initStaticShaders(Driver3D::IDriver& driver);

}  // namespace Engine

#pragma once
// The assembly texts of the vertex shaders that modules keep as static objects: the omni light's
// shadow-volume transform and the particle shaders. Registers c0 to c3 hold the transform to
// clip space (c[a0.x] to c[a0.x + 3] for the shadow volume), c4 the particle colour. Inputs:
// v0 position, v5 diffuse colour, v7 and v8 texture-coordinate sets 0 and 1.
//
// The order in which the modules build their static objects (shaders, state blocks, vertex
// data, textures) before the program's entry. Within one translation unit C++ builds objects in
// the order they are defined, but across units the linker decides; so each module defines all
// of its static objects in one unit, marked with its priority below: the engine's first, then
// the particle library's, then the demo's, and all of them before any object of default
// priority, which may therefore use them. Exit destroys them in the reverse order, after every
// object of default priority and every function-local static.
#define QARVEL_BUILT_BEFORE_ENTRY(priority) __attribute__((init_priority(priority)))

namespace Driver3D {

inline constexpr int EngineStaticsPriority = 1100;
inline constexpr int FXLIBStaticsPriority = 1200;
inline constexpr int DemoStaticsPriority = 1300;

// Nine lines of fixed width; the position is transformed by the four registers starting at
// the blend index's x component.
inline constexpr const char* OmniShadowVolumeShaderText =
    "vs.1.1\t\t\t\t\t\t\t  \n"
    "dcl_position v0                   \n"
    "dcl_blendindices v7               \n"
    "mov a0.x, v7.x\t\t\t\t\t  \n"
    "dp4   r1.x, v0, c[a0.x + 0]       \n"
    "dp4   r1.y, v0, c[a0.x + 1]       \n"
    "dp4   r1.z, v0, c[a0.x + 2]       \n"
    "dp4   r1.w, v0, c[a0.x + 3]       \n"
    "mov oPos, r1                      \n";

// Indexed by the number of texture-coordinate sets (0, 1, 2); element 3 sends input set 0 to
// output set 1 and set 1 to set 0.
inline constexpr const char* ConstantColourShaderTexts[4] = {
    "vs.1.1  dcl_position v0   m4x4   oPos, v0, c[0]  mov    oD0, c[4]",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   m4x4   oPos, v0, c[0]  mov    oT0, v7  mov    "
    "oD0, c[4]",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov    "
    "oT0, v7  mov    oT1, v8  mov    oD0, c[4]",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   m4x4   oPos, v0, c[0]  mov    "
    "oT1, v7  mov    oT0, v8  mov    oD0, c[4]",
};

// The vertex colour times c4 with its first and third components exchanged (zyxw).
inline constexpr const char* VertexColourShaderTexts[4] = {
    "vs.1.1  dcl_position v0   dcl_color0 v5   m4x4   oPos, v0, c[0]  mul    oD0, c[4].zyxw, v5",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_color0 v5   m4x4   oPos, v0, c[0]  mov    "
    "oT0, v7  mul    oD0, c[4].zyxw, v5",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   oPos, "
    "v0, c[0]  mov    oT0, v7  mov    oT1, v8  mul    oD0, c[4].zyxw, v5",
    "vs.1.1  dcl_position v0   dcl_texcoord0 v7   dcl_texcoord1 v8   dcl_color0 v5   m4x4   oPos, "
    "v0, c[0]  mov    oT1, v7  mov    oT0, v8  mul    oD0, c[4].zyxw, v5",
};

}  // namespace Driver3D

#pragma once
// What one unit of glPolygonOffset moves a depth value by. OpenGL leaves it to the
// implementation (the smallest resolvable step, which Mesa doubles), so the device measures it
// once per depth format to turn Direct3D's bias, a distance in depth, into units.
#include <epoxy/gl.h>

namespace gfx {

// Draws into a one-pixel image of `depthFormat` with a known offset and reads the depth back.
// Falls back to one step of the format's precision when the measurement fails. Leaves the
// framebuffer, program, vertex array, viewport and depth and offset state for the caller to set.
float measureDepthOffsetUnit(GLenum depthFormat, int depthBits);

// The unit as measured once for this OpenGL implementation (vendor, renderer and version) and
// kept with the compiled programs: the measurement compiles two programs and waits for a draw,
// which took a good part of a device's creation.
float depthOffsetUnit(GLenum depthFormat, int depthBits);

}  // namespace gfx

// The layer's public headers bring no OpenGL with them, so code written against them (the
// driver above all) cannot reach OpenGL by accident. Only the gl_*.h headers include it.
#include "platform/gfx/debug_messages.h"
#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/fixed_function.h"
#include "platform/gfx/format.h"
#include "platform/gfx/framebuffer_key.h"
#include "platform/gfx/object.h"
#include "platform/gfx/resource.h"
#include "platform/gfx/trace.h"
#include "platform/gfx/types.h"
#include "platform/gfx/vertex_format.h"

#if defined(EPOXY_GL_H) || defined(__gl_h_) || defined(GL_VERSION_1_1)
#error "a public header of the graphics layer includes OpenGL"
#endif

#include <type_traits>
#include <vector>

// Objects come from the device's create calls only: their constructors take OpenGL names or
// the device's bookkeeping and are the layer's own.
static_assert(!std::is_constructible_v<gfx::Texture, gfx::Device*, uint32_t, uint32_t, uint32_t,
                                       uint32_t, gfx::Format, gfx::Pool>);
static_assert(!std::is_constructible_v<gfx::Surface, gfx::Device*, gfx::Surface::Kind, gfx::Format,
                                       uint32_t, uint32_t, gfx::Pool, int, bool>);
static_assert(!std::is_constructible_v<gfx::VertexBuffer, gfx::Device*, uint32_t, uint32_t,
                                       uint32_t, gfx::Pool>);
static_assert(
    !std::is_constructible_v<gfx::VertexShader, gfx::Device*, shadercc::ProgramText, uint32_t>);
static_assert(!std::is_constructible_v<gfx::VertexDeclaration, gfx::Device*,
                                       std::vector<gfx::VertexElement>, bool>);
static_assert(!std::is_constructible_v<gfx::Query, gfx::Device*, gfx::QueryType>);
static_assert(!std::is_constructible_v<gfx::Direct3D, const gfx::AdapterLimits&>);

// The layer's public headers bring no OpenGL with them, so code written against them (the
// driver above all) cannot reach OpenGL by accident. Only the gl_*.h headers include it.
#include "platform/gfx/debug_messages.h"
#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/fixed_function.h"
#include "platform/gfx/format.h"
#include "platform/gfx/object.h"
#include "platform/gfx/resource.h"
#include "platform/gfx/types.h"
#include "platform/gfx/vertex_format.h"

#if defined(EPOXY_GL_H) || defined(__gl_h_) || defined(GL_VERSION_1_1)
#error "a public header of the graphics layer includes OpenGL"
#endif

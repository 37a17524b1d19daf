#include "platform/gfx/gl_present_pass.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/gl_program.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

// One triangle over the whole viewport; every clip distance is written, so that the user clip
// planes the device may have enabled clip nothing.
const char* const kVertexSource = R"(#version 450 core
out gl_PerVertex {
  vec4 gl_Position;
  float gl_ClipDistance[6];
};
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1), 0.0, 1.0);
  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = 1.0;
}
)";

// The texel under each window pixel: origin + pixel centre * scale, in texels (a negative y
// scale turns the rows over). A stretched copy filters inside the frame's area only: no colour
// from beyond its edges bleeds in.
const char* const kPixelSource = R"(#version 450 core
layout(binding = 16) uniform sampler2D frame;
layout(location = 0) uniform vec4 mapping;
layout(location = 1) uniform int filtered;
layout(location = 2) uniform vec4 area;
layout(location = 0) out vec4 colour;
void main() {
  vec2 at = mapping.xy + gl_FragCoord.xy * mapping.zw;
  colour = filtered != 0
               ? texture(frame, clamp(at, area.xy, area.zw) / vec2(textureSize(frame, 0)))
               : texelFetch(frame, ivec2(floor(at)), 0);
}
)";

constexpr GLint kMappingLocation = 0, kFilteredLocation = 1, kAreaLocation = 2;
static_assert(PresentPass::kUnit == 16, "the pixel program's sampler binding names the unit");

}  // namespace

PresentPass::~PresentPass() {
  glDeleteProgram(program_);
  glDeleteVertexArrays(1, &vertexArray_);
  glDeleteSamplers(1, &sampler_);
}

bool PresentPass::build() {
  std::string log;
  const GLuint vertex = compileShader(shadercc::Stage::Vertex, kVertexSource, log);
  const GLuint pixel = vertex ? compileShader(shadercc::Stage::Pixel, kPixelSource, log) : 0;
  LinkedProgram linked;
  const bool linkedOk = pixel && linkProgram(vertex, pixel, linked, log);
  glDeleteShader(vertex);
  glDeleteShader(pixel);
  if (!linkedOk) {
    trace("present: the copy program does not build, frames are blitted: " + log);
    return false;
  }
  program_ = linked.program;
  glCreateVertexArrays(1, &vertexArray_);
  glCreateSamplers(1, &sampler_);
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // No one else uses the unit: its sampler stays.
  glBindSampler(kUnit, sampler_);
  return true;
}

bool PresentPass::draw(GLuint texture, const Rect& from, const Rect& to, int32_t targetHeight) {
  if (!program_) {
    if (failed_) return false;
    failed_ = !build();
    if (failed_) return false;
  }
  if (from.right == from.left || from.bottom == from.top || to.right == to.left ||
      to.bottom == to.top)
    return true;  // nothing to copy, as a blit of an empty area
  const float scaleX = float(from.right - from.left) / float(to.right - to.left);
  const float scaleY = float(from.bottom - from.top) / float(to.bottom - to.top);
  // Window row y (from the bottom) shows source row from.top + (targetHeight - to.top - y) *
  // scaleY.
  const float mapping[4] = {float(from.left) - float(to.left) * scaleX,
                            float(from.top) + float(targetHeight - to.top) * scaleY, scaleX,
                            -scaleY};
  if (std::memcmp(mapping, mapping_, sizeof(mapping)) != 0) {
    glProgramUniform4fv(program_, kMappingLocation, 1, mapping);
    std::memcpy(mapping_, mapping, sizeof(mapping));
  }
  const bool sameSize =
      from.right - from.left == to.right - to.left && from.bottom - from.top == to.bottom - to.top;
  if (filtered_ != !sameSize) {
    filtered_ = !sameSize;
    glProgramUniform1i(program_, kFilteredLocation, filtered_ ? 1 : 0);
  }
  // The centres of the area's outer texels.
  const float area[4] = {
      float(std::min(from.left, from.right)) + 0.5f, float(std::min(from.top, from.bottom)) + 0.5f,
      float(std::max(from.left, from.right)) - 0.5f, float(std::max(from.top, from.bottom)) - 0.5f};
  if (filtered_ && std::memcmp(area, area_, sizeof(area)) != 0) {
    glProgramUniform4fv(program_, kAreaLocation, 1, area);
    std::memcpy(area_, area, sizeof(area));
  }
  glUseProgram(program_);
  glBindVertexArray(vertexArray_);
  glBindTextureUnit(kUnit, texture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The frame's texture is not held beyond the copy.
  glBindTextureUnit(kUnit, 0);
  return true;
}

}  // namespace gfx

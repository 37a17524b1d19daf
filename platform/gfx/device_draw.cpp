// Draws: choosing and linking the program, feeding its uniforms, binding vertex input.
#include <algorithm>
#include <cstring>
#include <string>

#include <epoxy/gl.h>

#include "platform/gfx/device.h"
#include "platform/gfx/fixed_function.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl_program.h"
#include "platform/gfx/gl_stream_ring.h"
#include "platform/gfx/trace.h"
#include "platform/gfx/vertex_format.h"

namespace gfx {
namespace {

// Client-memory draws copy their data; larger ones belong in buffers.
constexpr uint64_t kMaxUpBytes = 64u << 20;

// GL draw mode for a primitive type, with the number of vertices it consumes. For indexed draws
// the same number is the count of indices.
struct PrimitiveInfo {
  GLenum mode;
  uint32_t vertices;
};

// Turns a primitive count into a vertex count. Lists need a full set for each primitive, while
// strips and fans share vertices: 3 triangles take 9 vertices as a list but 5 as a strip. A count
// of 0 still gives a strip 2 vertices, so the draw methods return before using info in that case.
// On false, info is left unset.
bool primitive(PrimitiveType type, uint32_t count, PrimitiveInfo& info) {
  // At 0xFFFFF (1048575) primitives a triangle list needs 3145725 vertices, and its 4-byte indices
  // about 12.6 million bytes, both well within 32 bits.
  if (count > 0xFFFFF) return false;  // the device's primitive limit; keeps the sizes in range
  switch (type) {
    case PrimitiveType::PointList:
      info = {GL_POINTS, count};
      return true;
    case PrimitiveType::LineList:
      info = {GL_LINES, count * 2};
      return true;
    case PrimitiveType::LineStrip:
      info = {GL_LINE_STRIP, count + 1};
      return true;
    case PrimitiveType::TriangleList:
      info = {GL_TRIANGLES, count * 3};
      return true;
    case PrimitiveType::TriangleStrip:
      info = {GL_TRIANGLE_STRIP, count + 2};
      return true;
    case PrimitiveType::TriangleFan:
      info = {GL_TRIANGLE_FAN, count + 2};
      return true;
  }
  return false;
}

// Reduces a bound texture to the kind of sampler the generated pixel stage needs. Types other than
// cube and volume are sampled as 2D, and an empty stage gives None.
StageTexture stageTexture(const BaseTexture* texture) {
  if (!texture) return StageTexture::None;
  switch (texture->type()) {
    case ResourceType::CubeTexture:
      return StageTexture::Cube;
    case ResourceType::VolumeTexture:
      return StageTexture::Volume;
    default:
      return StageTexture::Tex2D;
  }
}

// Uploads the registers changed since the program last saw the file and unlike what it holds
// (held: the program's copy of its registers).
template <int N>
void uploadRegisters(GLuint program, GLint location, int count, const float (&file)[N][4],
                     const uint64_t (&serials)[N], uint64_t seen, bool all,
                     std::vector<float>& held) {
  // A negative location means the linked program has no such uniform. Returning here leaves held
  // untouched.
  if (location < 0) return;
  // The program may declare fewer registers than the device file holds, so the upload stops at the
  // smaller of the two counts.
  const int limit = std::min(count, N);
  if (held.size() != static_cast<size_t>(limit) * 4) {
    held.assign(static_cast<size_t>(limit) * 4, 0.0f);
    all = true;  // the program's registers start unknown
  }
  int lo = -1, hi = -1;
  // Finds the lowest and highest registers that need sending. A register is skipped if its serial
  // is no newer than what the program last saw, or if its four floats match held byte for byte.
  // With all set, neither test is made.
  for (int r = 0; r < limit; ++r) {
    if (!all && (serials[r] <= seen || std::memcmp(&held[4 * r], file[r], 4 * sizeof(float)) == 0))
      continue;
    if (lo < 0) lo = r;
    hi = r;
  }
  if (lo < 0) return;
  // One call sends the whole span, including unchanged registers between the ends: if 3 and 7
  // changed, registers 3 to 7 go out, five in total. held must take the same span, because later
  // calls compare against it to decide what to skip.
  std::memcpy(&held[4 * lo], file[lo], static_cast<size_t>(hi - lo + 1) * 4 * sizeof(float));
  glProgramUniform4fv(program, location + lo, hi - lo + 1, file[lo]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bookkeeping for objects going away

void Device::shaderDestroyed(uint32_t id) {
  // A linked program cannot outlive either of its shaders in the cache, so each entry built from
  // this id goes. erase returns the next iterator, which keeps the walk valid while entries are
  // removed.
  for (auto it = programs_.begin(); it != programs_.end();) {
    if (it->second->vertexId == id || it->second->pixelId == id) {
      // program_ points into the map entry about to be freed. Clearing it and setting the dirty
      // flag makes currentProgram look the pair up again.
      if (program_ == it->second.get()) {
        program_ = nullptr;
        programDirty_ = true;
      }
      // OpenGL can give a deleted program's name to a new one. If the old name stayed here,
      // prepareDraw would take the new program as already in use and skip glUseProgram.
      if (usedProgram_ == it->second->program) usedProgram_ = 0;
      glDeleteProgram(it->second->program);
      it = programs_.erase(it);
    } else {
      ++it;
    }
  }
}

// Called for destroyed buffers and also by reserveStream when the stream ring changes its buffer.
// Without the reset, bindVertexInput would compare a reused name with the remembered one, find
// them equal and leave the vertex array without the new buffer.
void Device::bufferDestroyed(uint32_t buffer) {
  // OpenGL may hand the name out again: forget the bindings that used it.
  for (VertexDeclaration* declaration : declarations_) {
    for (auto& binding : declaration->bindings)
      if (binding.buffer == buffer) binding = VertexDeclaration::Binding{};
    if (declaration->boundIndexBuffer == buffer) declaration->boundIndexBuffer = 0;
  }
}

void Device::declarationCreated(VertexDeclaration* declaration) {
  declarations_.push_back(declaration);
}

// Takes the declaration off the list that bufferDestroyed and forgetAppliedState walk, so neither
// follows a dangling pointer.
void Device::declarationDestroyed(VertexDeclaration* declaration) {
  declarations_.erase(std::remove(declarations_.begin(), declarations_.end(), declaration),
                      declarations_.end());
  // The vertex array name may be reused too. Resetting the remembered name to 0 makes the next
  // bindVertexInput bind its array rather than assume it is current.
  if (boundVertexArray_ == declaration->vertexArray()) {
    glBindVertexArray(0);
    boundVertexArray_ = 0;
  }
}

// Builds a declaration from a vertex format code the first time the code is used and returns the
// same object afterwards. A code that fvfElements rejects gives null and is not remembered.
VertexDeclaration* Device::fvfDeclaration(uint32_t fvf) {
  auto found = fvfDeclarations_.find(fvf);
  if (found != fvfDeclarations_.end()) return found->second;
  std::vector<VertexElement> elements;
  if (!fvfElements(fvf, elements)) return nullptr;
  VertexDeclaration* declaration = new VertexDeclaration(this, std::move(elements), false);
  fvfDeclarations_[fvf] = declaration;
  return declaration;
}

// ---------------------------------------------------------------------------------------------
// Programs

template <class Key>
Device::FixedShader Device::generatedShader(shadercc::Stage stage, const Key& key,
                                            std::string (*source)(const Key&)) {
  // The key's text is the cache key, so two states that produce equal text share one compiled
  // shader, and going back to an earlier state costs a lookup rather than a compile.
  const std::string text = key.text();
  auto found = fixedShaders_.find(text);
  if (found != fixedShaders_.end()) return found->second;
  std::string log;
  const GLuint shader = compileShader(stage, source(key), log);
  if (!shader) {
    trace(std::string("fixed-function ") + (stage == shadercc::Stage::Vertex ? "vertex" : "pixel") +
          " stage does not compile: " + log);
    // A failed compile returns zeros and adds no cache entry. Callers test the shader name for 0.
    return {0, 0};
  }
  // The fresh object id stands for this shader in the keys of programs_, just as a shader object's
  // own id does in currentProgram.
  return fixedShaders_.emplace(text, FixedShader{shader, nextObjectId()}).first->second;
}

// Describes the current vertex layout and lighting switch as a key and fetches the matching
// generated shader. The last result is reused until fixedVertexDirty_ is set, so a change to
// anything read below has to set that flag to be noticed.
Device::FixedShader Device::fixedVertexShader() {
  if (!fixedVertexDirty_ && currentFixedVertex_.shader) return currentFixedVertex_;
  FixedVertexKey key;
  // An explicit declaration wins over the vertex format code, the same choice bindVertexInput
  // makes. The two must agree, or the shader would be generated for a layout other than the one
  // bound.
  const VertexDeclaration* declaration =
      declaration_ ? declaration_ : (fvf_ ? fvfDeclaration(fvf_) : nullptr);
  if (declaration) {
    for (const VertexElement& e : declaration->elements()) {
      if (e.type == DeclType::Unused) continue;
      if (e.usage == DeclUsage::PositionT && e.usageIndex == 0) key.pretransformed = true;
      if (e.usage == DeclUsage::Color && e.usageIndex == 0) key.hasDiffuse = true;
      if (e.usage == DeclUsage::Color && e.usageIndex == 1) key.hasSpecular = true;
      // The index bound keeps writes inside the eight texture coordinate slots. Sets the
      // declaration lacks keep the key's default.
      if (e.usage == DeclUsage::TexCoord && e.usageIndex < 8)
        key.texComponents[e.usageIndex] = declTypeComponents(e.type);
    }
  }
  key.lighting = renderStates_[static_cast<int>(RenderState::Lighting)] != 0;
  currentFixedVertex_ = generatedShader(shadercc::Stage::Vertex, key, fixedVertexSource);
  fixedVertexDirty_ = !currentFixedVertex_.shader;  // a stage that does not compile is tried again
  return currentFixedVertex_;
}

Device::FixedShader Device::fixedPixelShader() {
  if (!fixedPixelDirty_ && currentFixedPixel_.shader) return currentFixedPixel_;
  FixedPixelKey key;
  // With a vertex shader set, the key records which outputs it writes, so the generated pixel
  // stage depends on that shader as well as on the stage states. Without one, the full 16-bit mask
  // is used.
  key.vertexOutputs = vertexShader_ ? vertexShader_->outputLocations() : 0xFFFF;
  key.addSpecular = renderStates_[static_cast<int>(RenderState::SpecularEnable)] != 0;
  for (int i = 0; i < kMaxStages; ++i) {
    // The first disabled stage ends the chain, whatever later stages hold. With stage 0
    // modulating, stage 1 disabled and stage 2 adding, stageCount is 1 and stage 2 never enters
    // the key.
    const uint32_t* s = stageStates_[i];
    if (s[static_cast<int>(TextureStageState::ColorOp)] ==
        static_cast<uint32_t>(TextureOp::Disable))
      break;
    FixedStage& stage = key.stages[key.stageCount++];
    stage.colorOp = s[static_cast<int>(TextureStageState::ColorOp)];
    stage.colorArg0 = s[static_cast<int>(TextureStageState::ColorArg0)];
    stage.colorArg1 = s[static_cast<int>(TextureStageState::ColorArg1)];
    stage.colorArg2 = s[static_cast<int>(TextureStageState::ColorArg2)];
    stage.alphaOp = s[static_cast<int>(TextureStageState::AlphaOp)];
    stage.alphaArg0 = s[static_cast<int>(TextureStageState::AlphaArg0)];
    stage.alphaArg1 = s[static_cast<int>(TextureStageState::AlphaArg1)];
    stage.alphaArg2 = s[static_cast<int>(TextureStageState::AlphaArg2)];
    stage.resultArg = s[static_cast<int>(TextureStageState::ResultArg)] & TextureArg::SelectMask;
    // The mask keeps the coordinate set in the range 0 to 7.
    stage.texCoordIndex = s[static_cast<int>(TextureStageState::TexCoordIndex)] & 7;
    stage.transformFlags = s[static_cast<int>(TextureStageState::TextureTransformFlags)];
    stage.texture = stageTexture(textures_[i]);
  }
  currentFixedPixel_ = generatedShader(shadercc::Stage::Pixel, key, fixedPixelSource);
  fixedPixelDirty_ = !currentFixedPixel_.shader;
  return currentFixedPixel_;
}

namespace {
constexpr uint32_t kShadeFlat = 1;  // the shade mode's value for flat shading
}  // namespace

// Returns the linked program for the current vertex and pixel stages, or null if a stage does not
// compile or the pair does not link. A stage with no shader object set gets a generated one.
// Linked pairs stay in programs_, so switching between known pairs is a map lookup.
LinkedProgram* Device::currentProgram() {
  // A dirty fixed-function stage matters only while no shader object replaces it. With a vertex
  // shader set, changes to fixed vertex state do not force a new lookup.
  const bool vertexStale = !vertexShader_ && fixedVertexDirty_;
  const bool pixelStale = !pixelShader_ && fixedPixelDirty_;
  if (program_ && !programDirty_ && !vertexStale && !pixelStale) return program_;
  const FixedShader vs = vertexShader_
                             ? FixedShader{vertexShader_->shaderName(), vertexShader_->id()}
                             : fixedVertexShader();
  const FixedShader ps = pixelShader_ ? FixedShader{pixelShader_->shaderName(), pixelShader_->id()}
                                      : fixedPixelShader();
  if (!vs.shader || !ps.shader) return nullptr;
  // Flat shading takes each triangle's colours from its first vertex, as Direct3D 9 does; the
  // pair is linked again with flat colour interpolators.
  const bool flat = renderStates_[static_cast<int>(RenderState::ShadeMode)] == kShadeFlat;
  // Vertex id in the high half, pixel id in the low half, and the top bit flipped for flat
  // shading. Ids 5 and 9 give 0x0000000500000009 smooth and 0x8000000500000009 flat, so both
  // variants of a pair can be cached side by side.
  const uint64_t key = (static_cast<uint64_t>(vs.id) << 32 | ps.id) ^ (flat ? 1ull << 63 : 0);
  auto found = programs_.find(key);
  if (found == programs_.end()) {
    auto program = std::make_unique<LinkedProgram>();
    std::string log;
    GLuint vertexStage = vs.shader, pixelStage = ps.shader;
    if (flat) {
      vertexStage = compileFlatColours(shadercc::Stage::Vertex, vs.shader, log);
      pixelStage = compileFlatColours(shadercc::Stage::Pixel, ps.shader, log);
    }
    const bool linked =
        vertexStage && pixelStage && linkProgram(vertexStage, pixelStage, *program, log);
    // The flat variants exist just for this link and are deleted whether or not it worked.
    // glDeleteShader ignores 0, so a variant that failed to compile needs no check. The smooth
    // shaders belong to others and stay.
    if (flat) {
      glDeleteShader(vertexStage);
      glDeleteShader(pixelStage);
    }
    if (!linked) {
      trace("program does not link: " + log);
      return nullptr;
    }
    // shaderDestroyed finds the programs to delete by these two ids.
    program->vertexId = vs.id;
    program->pixelId = ps.id;
    // Recorded for the fog uniform, which turns fixed-function fog off for shader model 3 pixel
    // shaders. A generated pixel stage leaves it false.
    program->pixelModel3 = pixelShader_ && pixelShader_->program().profile.rfind("ps_3", 0) == 0;
    found = programs_.emplace(key, std::move(program)).first;
  }
  program_ = found->second.get();
  programDirty_ = false;
  return program_;
}

// Brings one program's uniforms up to date with the device. Each program remembers the serials it
// last saw, so one that sat unused for many draws catches up on its next use, and one used twice
// with nothing changed returns early. With the state cache off, everything is sent.
void Device::uploadUniforms(LinkedProgram& p) {
  using shadercc::SystemUniform;
  if (!stateCache_ || p.constantsSeen != constantSerial_) {
    uploadRegisters(p.program, p.at(SystemUniform::VertexConstants), p.vcCount, vertexConstants_,
                    vertexConstantSerial_, p.constantsSeen, !stateCache_, p.vertexRegisters);
    uploadRegisters(p.program, p.at(SystemUniform::PixelConstants), p.pcCount, pixelConstants_,
                    pixelConstantSerial_, p.constantsSeen, !stateCache_, p.pixelRegisters);
    // Recorded after both register files are done, since both calls compare against the old value.
    p.constantsSeen = constantSerial_;
  }
  if (stateCache_ && p.systemSeen == systemSerial_) return;
  p.systemSeen = systemSerial_;
  for (int id = 0; id < static_cast<int>(SystemUniform::Count); ++id) {
    const SystemUniform uniform = static_cast<SystemUniform>(id);
    if (uniform == SystemUniform::VertexConstants || uniform == SystemUniform::PixelConstants)
      continue;  // the register files go by their own serials, above
    // A negative location marks a uniform this program does not use, so its value is not even
    // computed.
    if (p.location[id] >= 0) uploadSystemUniform(p, uniform, p.location[id]);
  }
}

// Computes one uniform into v, compares it with the value the program holds, and sends it if they
// differ. Each case sets count and shape together when the default of one four-float vector does
// not fit.
void Device::uploadSystemUniform(LinkedProgram& p, shadercc::SystemUniform uniform,
                                 int location) {
  using shadercc::SystemUniform;
  const uint32_t* rs = renderStates_;
  // The uniform's floats, and how OpenGL takes them.
  enum class Shape { Vec2, Vec4, Vec4Array, Matrix };
  // Sized for the larger of the two vector arrays. It starts zeroed, so components a case does not
  // write, such as the fourth one of the alpha test, go out as 0.
  float v[(kMaxStages > kMaxClipPlanes ? kMaxStages : kMaxClipPlanes) * 4] = {};
  int count = 4;
  Shape shape = Shape::Vec4;
  switch (uniform) {
    case SystemUniform::PixelOffset: {
      // Half a pixel moves Direct3D's integer pixel centres onto OpenGL's. Rows run the other
      // way for OpenGL's fill rule, so an edge exactly on a pixel centre would cover the pixel
      // below it rather than the one above; the vertical shift is a sub-pixel step (1/256)
      // short of half a pixel so that top edges keep their row, as Direct3D's rule has it.
      const float shortfall = 1.0f / 128.0f;
      // Clip space is 2 units wide, so half a pixel is 1 / width: 0.00125 at 800 pixels.
      // Vertically, 1/128 less than half a pixel at height 600 gives about -0.001654.
      v[0] = 1.0f / static_cast<float>(viewport_.width);
      v[1] = -(1.0f - shortfall) / static_cast<float>(viewport_.height);
      count = 2;
      shape = Shape::Vec2;
      break;
    }
    case SystemUniform::ClipPlanes: {
      // Mesa clips by every distance the shader writes, enabled or not: a disabled plane gets
      // (0, 0, 0, 1), whose distance w is positive everywhere inside the view volume.
      const uint32_t mask = rs[static_cast<int>(RenderState::ClipPlaneEnable)];
      for (int i = 0; i < kMaxClipPlanes; ++i) {
        const float off[4] = {0, 0, 0, 1};
        std::memcpy(v + 4 * i, (mask & (1u << i)) ? clipPlanes_[i] : off, 4 * sizeof(float));
      }
      count = 4 * kMaxClipPlanes;
      shape = Shape::Vec4Array;
      break;
    }
    case SystemUniform::AlphaTest: {
      const bool on = rs[static_cast<int>(RenderState::AlphaTestEnable)] != 0;
      // A float target receives the pixel's alpha unclamped, and the test compares that.
      const bool floatTarget =
          renderTargets_[0] && formatInfo(renderTargets_[0]->format()).floatingPoint;
      // With the test off, the comparison is sent as Always, so the shader needs no separate
      // switch. The reference is taken from the low byte: 128 becomes about 0.502.
      v[0] = on ? static_cast<float>(rs[static_cast<int>(RenderState::AlphaFunc)])
                : static_cast<float>(Compare::Always);
      v[1] = static_cast<float>(rs[static_cast<int>(RenderState::AlphaRef)] & 0xFF) / 255.0f;
      v[2] = floatTarget ? 1.0f : 0.0f;
      break;
    }
    case SystemUniform::Fog: {
      const bool table = rs[static_cast<int>(RenderState::FogTableMode)] != 0;
      const bool vertexMode = rs[static_cast<int>(RenderState::FogVertexMode)] != 0;
      // Without table fog, a vertex program's FOG output is the fog factor, whatever the
      // vertex fog mode; table fog works on the pixel's depth and ignores that output.
      const bool fromVertexProgram = vertexShader_ && !table;
      // Fog needs the enable state plus a source for the factor: a table mode, a vertex mode or a
      // vertex shader's output. Shader model 3 pixel shaders do their own fog in Direct3D 9, so
      // the fixed step stays off for them.
      const bool on = rs[static_cast<int>(RenderState::FogEnable)] &&
                      (table || vertexMode || fromVertexProgram) && !p.pixelModel3;
      // Perspective projections fog by eye distance (w), others by depth (z). A vertex shader
      // carries its own projection, about which the transform last set for drawing without a
      // shader says nothing (the driver sends none for shaded draws): shaded draws fog by eye
      // distance, so scene fog does not come and go with whatever was drawn before.
      const Matrix& proj = transforms_[static_cast<int>(TransformType::Projection)];
      // For row vectors the fourth column yields w. If it is (0, 0, 0, 1), w is 1 at every point
      // and carries no distance, so depth is used instead.
      const bool eyeDepth = vertexShader_ || proj.m[0][3] != 0.0f || proj.m[1][3] != 0.0f ||
                            proj.m[2][3] != 0.0f || proj.m[3][3] != 1.0f;
      // The first component is the mode: 0 for no fog, 2 to take the factor from the vertex
      // shader, 1 to work it out from the start and end distances. A vertex shader with table fog
      // on gives 1, since the table takes precedence.
      v[0] = !on ? 0.0f : fromVertexProgram ? 2.0f : 1.0f;
      // Render states are 32-bit integers; these two carry the bit pattern of a float, so they are
      // reinterpreted rather than converted.
      v[1] = bitsFloat(rs[static_cast<int>(RenderState::FogStart)]);
      v[2] = bitsFloat(rs[static_cast<int>(RenderState::FogEnd)]);
      v[3] = eyeDepth ? 1.0f : 0.0f;
      break;
    }
    case SystemUniform::FogColor:
      unpackColor(rs[static_cast<int>(RenderState::FogColor)], v);
      break;
    // Matrices are stored row by row for row vectors; OpenGL takes them as written.
    case SystemUniform::WorldViewProj:
      std::memcpy(v, &worldViewProjection_.m[0][0], 16 * sizeof(float));
      count = 16;
      shape = Shape::Matrix;
      break;
    case SystemUniform::World:
      std::memcpy(v, &transforms_[0].m[0][0], 16 * sizeof(float));
      count = 16;
      shape = Shape::Matrix;
      break;
    case SystemUniform::Screen:
      v[0] = static_cast<float>(viewport_.x);
      v[1] = static_cast<float>(viewport_.y);
      v[2] = static_cast<float>(viewport_.width);
      v[3] = static_cast<float>(viewport_.height);
      break;
    case SystemUniform::MaterialEmissive:
      std::memcpy(v, &material_.emissive.r, 4 * sizeof(float));
      break;
    case SystemUniform::MaterialAmbient:
      std::memcpy(v, &material_.ambient.r, 4 * sizeof(float));
      break;
    case SystemUniform::MaterialDiffuse:
      std::memcpy(v, &material_.diffuse.r, 4 * sizeof(float));
      break;
    case SystemUniform::Ambient:
      unpackColor(rs[static_cast<int>(RenderState::Ambient)], v);
      break;
    case SystemUniform::TextureFactor:
      unpackColor(rs[static_cast<int>(RenderState::TextureFactor)], v);
      break;
    case SystemUniform::BumpMatrices:
      for (int i = 0; i < kMaxStages; ++i) {
        const uint32_t* s = stageStates_[i];
        v[4 * i + 0] = bitsFloat(s[static_cast<int>(TextureStageState::BumpEnvMat00)]);
        v[4 * i + 1] = bitsFloat(s[static_cast<int>(TextureStageState::BumpEnvMat01)]);
        v[4 * i + 2] = bitsFloat(s[static_cast<int>(TextureStageState::BumpEnvMat10)]);
        v[4 * i + 3] = bitsFloat(s[static_cast<int>(TextureStageState::BumpEnvMat11)]);
      }
      count = 4 * kMaxStages;
      shape = Shape::Vec4Array;
      break;
    case SystemUniform::VertexConstants:
    case SystemUniform::PixelConstants:
    case SystemUniform::Count:
      return;
  }
  // A program keeps its uniforms: what it already holds is not sent again.
  std::vector<float>& held = p.systemValues[static_cast<int>(uniform)];
  // The serial covers the system uniforms as a group, so one changed state brings them all here.
  // This comparison keeps the unchanged ones from being sent. held starts empty, so the size test
  // fails on first use and the value goes out.
  if (stateCache_ && held.size() == static_cast<size_t>(count) &&
      std::memcmp(held.data(), v, static_cast<size_t>(count) * sizeof(float)) == 0)
    return;
  held.assign(v, v + count);
  const GLuint g = p.program;
  switch (shape) {
    case Shape::Vec2:
      glProgramUniform2f(g, location, v[0], v[1]);
      break;
    case Shape::Vec4:
      glProgramUniform4fv(g, location, 1, v);
      break;
    case Shape::Vec4Array:
      glProgramUniform4fv(g, location, count / 4, v);
      break;
    case Shape::Matrix:
      // GL_TRUE tells OpenGL that the 16 floats are in row order, so no transposed copy is made
      // here.
      glProgramUniformMatrix4fv(g, location, 1, GL_TRUE, v);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Vertex input and draws

VertexDeclaration* Device::bindVertexInput() {
  VertexDeclaration* declaration =
      declaration_ ? declaration_ : (fvf_ ? fvfDeclaration(fvf_) : nullptr);
  if (!declaration) {
    trace("draw: no vertex declaration or vertex format code set");
    return nullptr;
  }
  const GLuint vao = declaration->vertexArray();
  if (vao != boundVertexArray_) {
    glBindVertexArray(vao);
    boundVertexArray_ = vao;
  }
  // Only the streams the declaration reads, lowest first.
  for (uint32_t unread = declaration->streamMask; unread; unread &= unread - 1) {
    const uint32_t s = static_cast<uint32_t>(__builtin_ctz(unread));
    VertexDeclaration::Binding want;
    // During a client-memory draw, stream 0 comes from the ring at the offset streamUp returned.
    // Other streams still use the buffers set on the device.
    if (drawingUp_ && s == 0) {
      want = {streamRing_->buffer(), upVertexOffset_, upStride_};
    } else {
      const Stream& stream = streams_[s];
      if (!stream.buffer) {
        trace("draw: stream " + std::to_string(s) +
              " read by the vertex declaration has no buffer");
        return nullptr;
      }
      want = {stream.buffer->bufferName(), stream.offset, stream.stride};
    }
    VertexDeclaration::Binding& have = declaration->bindings[s];
    if (have.buffer != want.buffer || have.offset != want.offset || have.stride != want.stride) {
      glVertexArrayVertexBuffer(vao, s, want.buffer, want.offset,
                                static_cast<GLsizei>(want.stride));
      have = want;
    }
  }
  return declaration;
}

// Resets the remembered OpenGL state so that the next comparisons find differences and apply
// everything again. prepareDraw calls it before each draw when the state cache is off.
void Device::forgetAppliedState() {
  targetsDirty_ = true;
  fixedVertexDirty_ = fixedPixelDirty_ = programDirty_ = true;
  usedProgram_ = 0;
  boundVertexArray_ = 0;
  for (VertexDeclaration* declaration : declarations_) {
    for (auto& binding : declaration->bindings) binding = VertexDeclaration::Binding{};
    declaration->boundIndexBuffer = 0;
  }
}

// Applies everything a draw depends on and returns the declaration in use, or null once a step
// fails. The program is chosen before its uniforms are uploaded, and the vertex array is bound
// last. drawIndexedPrimitive needs the declaration to attach its index buffer.
VertexDeclaration* Device::prepareDraw() {
  if (!stateCache_) forgetAppliedState();
  if (!bindTargets()) return nullptr;
  if (outputBorrowed_ || !stateCache_) restoreOutputState();
  LinkedProgram* program = currentProgram();
  if (!program) return nullptr;
  if (program->program != usedProgram_) {
    glUseProgram(program->program);
    usedProgram_ = program->program;
  }
  uploadUniforms(*program);
  return bindVertexInput();
}

Result Device::drawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
  PrimitiveInfo info;
  if (!primitive(type, primitiveCount, info))
    return refuse(Result::InvalidCall, std::string("drawPrimitive: unknown primitive type, or ") +
                                           std::to_string(primitiveCount) +
                                           " primitives is above the limit");
  // A lost device accepts draws and does nothing, as Direct3D 9 does. An empty draw also succeeds.
  // Invalid types and excessive counts have been refused by this point.
  if (lost_ != LostState::Operational || primitiveCount == 0) return Result::Ok;
  // A client-memory draw skips this check: its vertices come from the ring, and streams_[0] does
  // not describe them. For an ordinary draw at offset 0 with stride 16, one triangle from vertex
  // 10 ends with vertex 12, which starts at byte 192, so the buffer must be longer than 192. The
  // 64-bit arithmetic keeps a large start vertex from wrapping.
  if (!drawingUp_) {
    const Stream& stream = streams_[0];
    // The last vertex must start inside the buffer.
    if (stream.buffer &&
        stream.offset + (static_cast<uint64_t>(startVertex) + info.vertices - 1) * stream.stride >=
            stream.buffer->length())
      return refuse(Result::InvalidCall,
                    "drawPrimitive: the vertices drawn reach past the end of the vertex buffer");
  }
  if (!prepareDraw()) return Result::InvalidCall;  // prepareDraw named the cause
  glDrawArrays(info.mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(info.vertices));
  return Result::Ok;
}

Result Device::drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t, uint32_t,
                                    uint32_t startIndex, uint32_t primitiveCount) {
  PrimitiveInfo info;
  if (!primitive(type, primitiveCount, info))
    return refuse(Result::InvalidCall,
                  std::string("drawIndexedPrimitive: unknown primitive type, or ") +
                      std::to_string(primitiveCount) + " primitives is above the limit");
  if (lost_ != LostState::Operational || primitiveCount == 0) return Result::Ok;
  GLuint indexBuffer = 0;
  uint32_t indexSize = 2;
  if (drawingUp_) {
    indexBuffer = streamRing_->buffer();
    indexSize = upIndexSize_;
    // The ring offset is a multiple of 16, so the division is exact: offset 4096 with 2-byte
    // indices becomes start index 2048, and multiplying by the size below gives 4096 again.
    startIndex = upIndexOffset_ / indexSize;
  } else {
    if (!indices_) return refuse(Result::InvalidCall, "drawIndexedPrimitive: no index buffer set");
    indexBuffer = indices_->bufferName();
    indexSize = indices_->format() == Format::Index32 ? 4 : 2;
    // Here the whole index range must fit. Two triangles from index 6 with 2-byte indices end at
    // byte (6 + 6) * 2 = 24, so a buffer of 24 bytes is just long enough.
    if ((static_cast<uint64_t>(startIndex) + info.vertices) * indexSize > indices_->length())
      return refuse(
          Result::InvalidCall,
          "drawIndexedPrimitive: the indices drawn reach past the end of the index buffer");
  }
  VertexDeclaration* declaration = prepareDraw();
  if (!declaration) return Result::InvalidCall;  // prepareDraw named the cause
  // The index buffer binding is part of the vertex array, so it is remembered on the declaration
  // rather than on the device. It can be compared only after prepareDraw has settled which
  // declaration is used.
  if (declaration->boundIndexBuffer != indexBuffer) {
    glVertexArrayElementBuffer(declaration->vertexArray(), indexBuffer);
    declaration->boundIndexBuffer = indexBuffer;
  }
  // With an index buffer attached, OpenGL reads the pointer argument as a byte offset into that
  // buffer.
  const uintptr_t offset = static_cast<uintptr_t>(startIndex) * indexSize;
  glDrawElementsBaseVertex(info.mode, static_cast<GLsizei>(info.vertices),
                           indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(offset), baseVertex);
  return Result::Ok;
}

// Makes room in the ring, creating it on first use. It may swap its buffer for another, in which
// case replaced receives the old name.
bool Device::reserveStream(uint32_t bytes) {
  if (!streamRing_) streamRing_ = std::make_unique<StreamRing>();
  GLuint replaced = 0;
  const bool reserved = streamRing_->reserve(bytes, replaced);
  // OpenGL may hand the old name out again: forget the bindings that used it.
  if (replaced) bufferDestroyed(replaced);
  return reserved;
}

bool Device::streamUp(const void* data, uint32_t bytes, uint32_t& offset) {
  // Vertex and index data start on 16 bytes, which suits every index and attribute size.
  constexpr uint32_t kAlignment = 16;
  // The extra 16 bytes cover the padding that aligning the start may take. Reserving first lets
  // reserveStream handle a change of buffer before the write.
  if (!reserveStream(bytes + kAlignment)) return false;
  GLuint replaced = 0;
  return streamRing_->write(data, bytes, kAlignment, offset, replaced);
}

Result Device::drawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                               uint32_t stride) {
  PrimitiveInfo info;
  if (!vertices || stride == 0 || !primitive(type, primitiveCount, info))
    return refuse(Result::InvalidCall,
                  "drawPrimitiveUP: no vertices, a zero stride, an unknown primitive type or too "
                  "many primitives");
  if (lost_ != LostState::Operational || primitiveCount == 0) return Result::Ok;
  // Multiplied in 64 bits so that a huge stride cannot wrap to a small size and pass the limit.
  // Once under the limit, the value fits the 32-bit cast below.
  const uint64_t bytes = static_cast<uint64_t>(info.vertices) * stride;
  if (bytes > kMaxUpBytes)
    return refuse(Result::InvalidCall,
                  "drawPrimitiveUP: more vertex data than a client-memory draw takes");
  if (!streamUp(vertices, static_cast<uint32_t>(bytes), upVertexOffset_))
    return Result::OutOfVideoMemory;  // streamUp named the cause
  upStride_ = stride;
  // The flag makes drawPrimitive and bindVertexInput read stream 0 from the ring. It is cleared
  // right after the call, whether or not the draw succeeded, so that later draws use the device's
  // own streams.
  drawingUp_ = true;
  const Result result = drawPrimitive(type, 0, primitiveCount);
  drawingUp_ = false;
  // Direct3D 9 leaves stream 0 unset after a client-memory draw, so the caller has to set it again
  // before an ordinary draw that reads it.
  setStreamSource(0, nullptr, 0, 0);
  return result;
}

Result Device::drawIndexedPrimitiveUP(PrimitiveType type, uint32_t minIndex, uint32_t numVertices,
                                      uint32_t primitiveCount, const void* indices,
                                      Format indexFormat, const void* vertices, uint32_t stride) {
  PrimitiveInfo info;
  if (!vertices || !indices || stride == 0 || !primitive(type, primitiveCount, info) ||
      (indexFormat != Format::Index16 && indexFormat != Format::Index32))
    return refuse(Result::InvalidCall,
                  "drawIndexedPrimitiveUP: no vertices or indices, a zero stride, an unknown "
                  "primitive type or index format, or too many primitives");
  if (lost_ != LostState::Operational || primitiveCount == 0) return Result::Ok;
  upIndexSize_ = indexFormat == Format::Index32 ? 4 : 2;
  // The indices count from the start of the vertices pointer, so the unused vertices before
  // minIndex are copied too. With minIndex 100, 50 vertices and stride 32, that is 4800 bytes.
  // Leaving them out would require shifting each index.
  const uint64_t vertexBytes = (static_cast<uint64_t>(minIndex) + numVertices) * stride;
  if (vertexBytes == 0 || vertexBytes > kMaxUpBytes)
    return refuse(
        Result::InvalidCall,
        "drawIndexedPrimitiveUP: no vertices, or more vertex data than a client-memory draw takes");
  const uint32_t indexBytes = info.vertices * upIndexSize_;
  // Both parts must be in the ring together.
  if (!reserveStream(static_cast<uint32_t>(vertexBytes) + indexBytes + 32) ||
      !streamUp(vertices, static_cast<uint32_t>(vertexBytes), upVertexOffset_) ||
      !streamUp(indices, indexBytes, upIndexOffset_))
    return Result::OutOfVideoMemory;  // streamUp named the cause
  upStride_ = stride;
  drawingUp_ = true;
  // Base vertex 0 fits because the copy begins at vertex 0. The start index passed here is
  // replaced in drawIndexedPrimitive by one derived from upIndexOffset_.
  const Result result = drawIndexedPrimitive(type, 0, minIndex, numVertices, 0, primitiveCount);
  drawingUp_ = false;
  setStreamSource(0, nullptr, 0, 0);
  // As with stream 0, Direct3D 9 leaves the index buffer unset after this kind of draw.
  setIndices(nullptr);
  return result;
}

}  // namespace gfx

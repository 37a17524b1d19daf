#pragma once
// Counts the OpenGL calls the graphics layer makes while a tally is open, and among them the
// calls that restate: calls that set a state to the value OpenGL already holds (a viewport,
// a mask, a binding given again). libepoxy reaches OpenGL through one function pointer per
// entry point; the tally puts a counting function in its place for each entry point the layer
// uses, forwarding to the entry point itself, and puts epoxy's pointer back when it closes.
// Open it while the device's context is current.
//
// What a state is: a setting call keyed by its selecting arguments (glColorMaski's draw
// buffer, glBindTextureUnit's unit, glSamplerParameteri's sampler and name) whose other
// arguments are its value. glEnable and glDisable set one switch per capability. Values are
// remembered from the tally's opening on: callers run a frame first, reset the counts and
// count the next frame, so that its first calls are judged against what OpenGL held.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace gltally {

enum class EKind { Call, State, Enable, Disable, Uniform4fv, BindFramebuffer, BindTextures };

class CTally {
 public:
  CTally();
  ~CTally();
  CTally(const CTally&) = delete;
  CTally& operator=(const CTally&) = delete;

  // Zeroes the counts and keeps the values OpenGL holds.
  void resetCounts() {
    calls = restating = 0;
    callsByName.clear();
    restatingByName.clear();
  }

  uint64_t calls = 0;
  uint64_t restating = 0;
  std::map<std::string, uint64_t> callsByName;
  std::map<std::string, uint64_t> restatingByName;

  // "glViewport 3, glColorMaski 2": the restating calls by entry point.
  std::string restatingText() const {
    std::string text;
    for (const auto& [name, count] : restatingByName)
      text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text.empty() ? "none" : text;
  }

  static CTally*& open() {
    static CTally* tally = nullptr;
    return tally;
  }

  void noteCall(const char* name) {
    ++calls;
    ++callsByName[name];
  }
  // A state set: restating when the key already holds value.
  void noteState(const char* name, const std::string& key, std::vector<uint64_t> value) {
    auto found = held.find(key);
    if (found != held.end() && found->second == value) {
      ++restating;
      ++restatingByName[name];
    }
    held[key] = std::move(value);
  }
  void forgetState(const std::string& key, std::vector<uint64_t> value) {
    held[key] = std::move(value);
  }
  bool holds(const std::string& key, const std::vector<uint64_t>& value) const {
    auto found = held.find(key);
    return found != held.end() && found->second == value;
  }

 private:
  std::map<std::string, std::vector<uint64_t>> held;
};

template <class T>
uint64_t bitsOf(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <auto Slot, const char* Name, EKind Kind, int KeyArgs,
          class F = std::remove_pointer_t<decltype(Slot)>>
struct CHook;

template <auto Slot, const char* Name, EKind Kind, int KeyArgs, class R, class... A>
struct CHook<Slot, Name, Kind, KeyArgs, R (*)(A...)> {
  using TFunction = R (*)(A...);
  static inline TFunction original = nullptr;
  static inline TFunction replaced = nullptr;

  // epoxy's pointer may still be its resolver, which would call back through the pointer:
  // the counting function forwards to the entry point as the context gives it.
  static void install() {
    replaced = *Slot;
    original = reinterpret_cast<TFunction>(SDL_GL_GetProcAddress(Name));
    if (!original) original = replaced;
    *Slot = &call;
  }
  static void remove() {
    if (*Slot == &call) *Slot = replaced;
  }

  static R call(A... args) {
    if (CTally* tally = CTally::open()) note(*tally, args...);
    return original(args...);
  }

 private:
  static void note(CTally& tally, A... args) {
    tally.noteCall(Name);
    const uint64_t bits[] = {bitsOf(args)..., 0};
    constexpr int count = int(sizeof...(A));
    if constexpr (Kind == EKind::State) {
      std::string key = Name;
      for (int i = 0; i < KeyArgs; ++i) key += ":" + std::to_string(bits[i]);
      tally.noteState(Name, key, std::vector<uint64_t>(bits + KeyArgs, bits + count));
    } else if constexpr (Kind == EKind::Enable || Kind == EKind::Disable) {
      tally.noteState(Name, "switch:" + std::to_string(bits[0]),
                      {Kind == EKind::Enable ? 1u : 0u});
    } else if constexpr (Kind == EKind::Uniform4fv) {
      noteUniforms(tally, args...);
    } else if constexpr (Kind == EKind::BindFramebuffer) {
      noteFramebuffer(tally, args...);
    } else if constexpr (Kind == EKind::BindTextures) {
      noteTextures(tally, args...);
    }
  }

  static void noteUniforms(CTally& tally, GLuint program, GLint location, GLsizei count,
                           const GLfloat* value) {
    std::vector<uint64_t> held;
    for (GLsizei i = 0; value && i < 4 * count; ++i) held.push_back(bitsOf(value[i]));
    tally.noteState(Name, "uniform:" + std::to_string(program) + ":" + std::to_string(location),
                    std::move(held));
  }

  // GL_FRAMEBUFFER binds both the read and the draw framebuffer.
  static void noteFramebuffer(CTally& tally, GLenum target, GLuint framebuffer) {
    const std::string read = "framebuffer:read", draw = "framebuffer:draw";
    if (target == GL_FRAMEBUFFER) {
      if (tally.holds(read, {framebuffer}))
        tally.noteState(Name, draw, {framebuffer});
      else
        tally.forgetState(draw, {framebuffer});
      tally.forgetState(read, {framebuffer});
      return;
    }
    tally.noteState(Name, target == GL_READ_FRAMEBUFFER ? read : draw, {framebuffer});
  }

  // Binds or unbinds a run of units: what glBindTextureUnit then finds there.
  static void noteTextures(CTally& tally, GLuint first, GLsizei count, const GLuint* textures) {
    for (GLsizei i = 0; i < count; ++i)
      tally.forgetState("glBindTextureUnit:" + std::to_string(first + GLuint(i)),
                        {textures ? textures[i] : 0u});
  }
};

// Every entry point the graphics layer calls, with how its calls count.
#define QARVEL_GL_TALLY_ENTRIES(X)                          \
  X(glViewport, State, 0)                                   \
  X(glScissor, State, 0)                                    \
  X(glDepthRangef, State, 0)                                \
  X(glColorMaski, State, 1)                                 \
  X(glDepthMask, State, 0)                                  \
  X(glStencilMask, State, 0)                                \
  X(glDepthFunc, State, 0)                                  \
  X(glBlendFunc, State, 0)                                  \
  X(glBlendEquation, State, 0)                              \
  X(glStencilFunc, State, 0)                                \
  X(glStencilOp, State, 0)                                  \
  X(glCullFace, State, 0)                                   \
  X(glFrontFace, State, 0)                                  \
  X(glPolygonMode, State, 1)                                \
  X(glPolygonOffset, State, 0)                              \
  X(glClearColor, State, 0)                                 \
  X(glClearDepthf, State, 0)                                \
  X(glClearStencil, State, 0)                               \
  X(glUseProgram, State, 0)                                 \
  X(glBindVertexArray, State, 0)                            \
  X(glBindTextureUnit, State, 1)                            \
  X(glBindSampler, State, 1)                                \
  X(glSamplerParameteri, State, 2)                          \
  X(glSamplerParameterf, State, 2)                          \
  X(glVertexArrayVertexBuffer, State, 2)                    \
  X(glVertexArrayElementBuffer, State, 1)                   \
  X(glPixelStorei, State, 1)                                \
  X(glProvokingVertex, State, 0)                            \
  X(glClipControl, State, 0)                                \
  X(glProgramUniform4f, State, 2)                           \
  X(glProgramUniform2f, State, 2)                           \
  X(glNamedFramebufferReadBuffer, State, 1)                 \
  X(glNamedFramebufferDrawBuffer, State, 1)                 \
  X(glEnable, Enable, 0)                                    \
  X(glDisable, Disable, 0)                                  \
  X(glProgramUniform4fv, Uniform4fv, 0)                     \
  X(glBindFramebuffer, BindFramebuffer, 0)                  \
  X(glBindTextures, BindTextures, 0)                        \
  X(glAttachShader, Call, 0)                                \
  X(glBeginQuery, Call, 0)                                  \
  X(glBlitNamedFramebuffer, Call, 0)                        \
  X(glCheckNamedFramebufferStatus, Call, 0)                 \
  X(glClear, Call, 0)                                       \
  X(glClientWaitSync, Call, 0)                              \
  X(glCompileShader, Call, 0)                               \
  X(glCompressedTextureSubImage2D, Call, 0)                 \
  X(glCompressedTextureSubImage3D, Call, 0)                 \
  X(glCreateBuffers, Call, 0)                               \
  X(glCreateFramebuffers, Call, 0)                          \
  X(glCreateProgram, Call, 0)                               \
  X(glCreateQueries, Call, 0)                               \
  X(glCreateSamplers, Call, 0)                              \
  X(glCreateShader, Call, 0)                                \
  X(glCreateTextures, Call, 0)                              \
  X(glCreateVertexArrays, Call, 0)                          \
  X(glDeleteBuffers, Call, 0)                               \
  X(glDeleteFramebuffers, Call, 0)                          \
  X(glDeleteProgram, Call, 0)                               \
  X(glDeleteQueries, Call, 0)                               \
  X(glDeleteSamplers, Call, 0)                              \
  X(glDeleteShader, Call, 0)                                \
  X(glDeleteSync, Call, 0)                                  \
  X(glDeleteTextures, Call, 0)                              \
  X(glDeleteVertexArrays, Call, 0)                          \
  X(glDetachShader, Call, 0)                                \
  X(glDrawArrays, Call, 0)                                  \
  X(glDrawElementsBaseVertex, Call, 0)                      \
  X(glEnableVertexArrayAttrib, Call, 0)                     \
  X(glEndQuery, Call, 0)                                    \
  X(glFenceSync, Call, 0)                                   \
  X(glFlush, Call, 0)                                       \
  X(glGetError, Call, 0)                                    \
  X(glGetFloatv, Call, 0)                                   \
  X(glGetIntegerv, Call, 0)                                 \
  X(glGetInternalformativ, Call, 0)                         \
  X(glGetProgramInfoLog, Call, 0)                           \
  X(glGetProgramResourceIndex, Call, 0)                     \
  X(glGetProgramResourceiv, Call, 0)                        \
  X(glGetProgramiv, Call, 0)                                \
  X(glGetQueryObjectuiv, Call, 0)                           \
  X(glGetShaderInfoLog, Call, 0)                            \
  X(glGetShaderSource, Call, 0)                             \
  X(glGetShaderiv, Call, 0)                                 \
  X(glGetString, Call, 0)                                   \
  X(glGetSynciv, Call, 0)                                   \
  X(glGetTextureLevelParameteriv, Call, 0)                  \
  X(glGetUniformLocation, Call, 0)                          \
  X(glInvalidateBufferData, Call, 0)                        \
  X(glIsEnabled, Call, 0)                                   \
  X(glLinkProgram, Call, 0)                                 \
  X(glMapNamedBufferRange, Call, 0)                         \
  X(glNamedBufferData, Call, 0)                             \
  X(glNamedBufferStorage, Call, 0)                          \
  X(glNamedBufferSubData, Call, 0)                          \
  X(glNamedFramebufferDrawBuffers, Call, 0)                 \
  X(glNamedFramebufferTexture, Call, 0)                     \
  X(glNamedFramebufferTextureLayer, Call, 0)                \
  X(glProgramUniformMatrix4fv, Call, 0)                     \
  X(glReadPixels, Call, 0)                                  \
  X(glShaderSource, Call, 0)                                \
  X(glTextureParameteriv, Call, 0)                          \
  X(glTextureStorage2D, Call, 0)                            \
  X(glTextureStorage2DMultisample, Call, 0)                 \
  X(glTextureStorage3D, Call, 0)                            \
  X(glTextureSubImage2D, Call, 0)                           \
  X(glTextureSubImage3D, Call, 0)                           \
  X(glUnmapNamedBuffer, Call, 0)                            \
  X(glVertexArrayAttribBinding, Call, 0)                    \
  X(glVertexArrayAttribFormat, Call, 0)                     \
  X(glVertexArrayAttribIFormat, Call, 0)

namespace names {
#define QARVEL_GL_TALLY_NAME(fn, kind, keys) inline constexpr char fn[] = #fn;
QARVEL_GL_TALLY_ENTRIES(QARVEL_GL_TALLY_NAME)
#undef QARVEL_GL_TALLY_NAME
}  // namespace names

// fn stands for epoxy's pointer here: epoxy defines each entry point's name as its pointer.
#define QARVEL_GL_TALLY_HOOK(fn, kind, keys) CHook<&fn, names::fn, EKind::kind, keys>
#define QARVEL_GL_TALLY_INSTALL(fn, kind, keys) QARVEL_GL_TALLY_HOOK(fn, kind, keys)::install();
#define QARVEL_GL_TALLY_REMOVE(fn, kind, keys) QARVEL_GL_TALLY_HOOK(fn, kind, keys)::remove();

// One tally open at a time.
inline CTally::CTally() {
  QARVEL_GL_TALLY_ENTRIES(QARVEL_GL_TALLY_INSTALL)
  open() = this;
}

inline CTally::~CTally() {
  open() = nullptr;
  QARVEL_GL_TALLY_ENTRIES(QARVEL_GL_TALLY_REMOVE)
}

#undef QARVEL_GL_TALLY_HOOK
#undef QARVEL_GL_TALLY_INSTALL
#undef QARVEL_GL_TALLY_REMOVE

}  // namespace gltally

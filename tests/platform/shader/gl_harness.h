#pragma once
// A raw OpenGL 4.5 context (SDL off-screen) that links device programs and draws them into a
// small RGBA8 target, so the tests see real pixels without the graphics device.
#include <SDL.h>
#include <epoxy/gl.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shader/program_text.h"

namespace shadertest {

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

// One vertex attribute stream: `components` floats per vertex at an attribute location.
struct Attribute {
  int location = 0;
  int components = 4;
  std::vector<float> values;
};

class GlHarness {
 public:
  static GlHarness& instance();
  bool ready() const { return context_ != nullptr; }

  // Compiles one stage; "" on success, else the GL log.
  std::string compileStage(const shadercc::ProgramText& program);
  // Links a pair; 0 with `log` filled on failure.
  unsigned link(const shadercc::ProgramText& vertex, const shadercc::ProgramText& pixel,
                std::string& log);

  // Registers default to zero and clip planes to "all pass"; textures are bound by unit.
  void setVertexRegister(int index, std::array<float, 4> value) { vc_[index] = value; }
  void setPixelRegister(int index, std::array<float, 4> value) { pc_[index] = value; }
  // The first `rows` rows of the identity matrix, one per register from `first`.
  void setVertexIdentity(int first, int rows = 4);
  // `floatTarget`: compare the unclamped alpha, as the device does for float colour targets.
  void setAlphaTest(float function, float reference, bool floatTarget = false) {
    alphaTest_ = {function, reference, floatTarget ? 1.0f : 0.0f, 0};
  }
  void setFog(std::array<float, 4> fog, std::array<float, 4> color) {
    fog_ = fog;
    fogColor_ = color;
  }
  // A width x height RGBA texture (bytes R, G, B, A) of `target` kind on `unit`.
  void bindTexture2D(int unit, int width, int height, const std::vector<unsigned char>& rgba);
  void bindTextureCube(int unit, const std::array<std::array<unsigned char, 4>, 6>& faces);
  void bindTexture3D(int unit, int size, const std::vector<unsigned char>& rgba);
  void reset();

  // Clears an 8x8 target to black, draws triangles, returns the pixels (row 0 = top).
  std::vector<Pixel> draw(unsigned program, const std::vector<Attribute>& attributes,
                          int vertexCount, int size = 8);

  // The same into an RGBA32F target.
  std::vector<std::array<float, 4>> drawFloat(unsigned program,
                                              const std::vector<Attribute>& attributes,
                                              int vertexCount, int size = 8);

 private:
  GlHarness();
  // Point-samples a filled texture on `unit`; reset() deletes it.
  void bindFilled(int unit, unsigned texture);
  // Draws into a new target of `format`; reads it back as `type` into `out`.
  void drawInto(unsigned program, const std::vector<Attribute>& attributes, int vertexCount,
                int size, GLenum format, GLenum type, void* out);
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  std::map<int, std::array<float, 4>> vc_, pc_;
  std::array<float, 4> alphaTest_{8, 0, 0, 0};
  std::array<float, 4> fog_{0, 0, 0, 0};
  std::array<float, 4> fogColor_{0, 0, 0, 0};
  std::vector<unsigned> textures_;
};

// Two triangles covering the target: positions in clip space at attribute location 0.
Attribute fullScreenPositions();

}  // namespace shadertest

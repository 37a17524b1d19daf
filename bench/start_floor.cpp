// The least a start to a first frame can take here: SDL opens a hidden window and the OpenGL
// 4.5 core context the graphics layer asks for (double-buffered, no depth or stencil on the
// window: the layer draws into targets of its own), one program is linked and one frame drawn
// and presented (one pixel of it read back first, which waits for the drawing and shows that
// it drew). Then it prints "frame 1 of 1" and ends.
//   start_floor [WIDTHxHEIGHT]
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdio>

namespace {

const char* kVertex = R"(#version 450 core
const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
out vec2 uv;
void main() {
  uv = corners[gl_VertexID] * 0.5 + 0.5;
  gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);
})";

const char* kPixel = R"(#version 450 core
in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(uv, 0.5, 1.0); })";

GLuint stage(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 640, height = 360;
  if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: start_floor [WIDTHxHEIGHT]\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "start_floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window =
      SDL_CreateWindow("start floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                       height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context || epoxy_gl_version() < 45) {
    std::fprintf(stderr, "start_floor: no OpenGL 4.5 core context: %s\n", SDL_GetError());
    return 1;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, stage(GL_VERTEX_SHADER, kVertex));
  glAttachShader(program, stage(GL_FRAGMENT_SHADER, kPixel));
  glLinkProgram(program);
  GLuint vertexArray = 0;
  glCreateVertexArrays(1, &vertexArray);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glBindVertexArray(vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  unsigned char pixels[4] = {};
  glReadPixels(width / 2, height / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  SDL_GL_SwapWindow(window);
  std::printf("frame 1 of 1\n");
  std::fflush(stdout);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return pixels[0] == 0 && pixels[1] == 0 && pixels[2] == 0 ? 1 : 0;
}

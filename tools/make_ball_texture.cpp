// make_ball_texture [path]: writes the built-in ball's texture, "data/ball.tga" by default.
#include <cstdio>
#include <exception>

#include "tools/ball_texture.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "data/ball.tga";
  try {
    Tools::makeBallTexture(64).saveTGA(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_ball_texture: %s\n", e.what());
    return 1;
  }
  std::printf("%s written\n", path);
  return 0;
}

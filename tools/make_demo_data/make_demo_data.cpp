// Writes the occlusion demo's data into one directory: the textures of its surfaces, its
// scene and its camera file, all made in code so that the data always matches the readers.
//   make_demo_data <output directory>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "tools/demo_data/ball_texture.h"
#include "tools/demo_data/scene_writer.h"
#include "tools/demo_data/specular_table.h"
#include "tools/demo_data/textures.h"

namespace {

constexpr uint32_t TextureSize = 512;
constexpr uint32_t SpecularTableSize = 256;

// DDS files of DXT5 blocks with their levels: the demo's start uploads them as they are.
void writeTextures(const std::string& directory) {
  for (const DemoData::CSurfaceTextures& surface : DemoData::makeSurfaceTextures(TextureSize)) {
    DemoData::deviceTexture(surface.colour)
        .saveDDS((directory + "/" + surface.name + ".dds").c_str());
    DemoData::deviceNormalMap(surface.normal)
        .saveDDS((directory + "/" + surface.name + "_n.dds").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_data <output directory>\n");
    return 2;
  }
  try {
    const std::string directory = argv[1];
    writeTextures(directory);
    DemoData::makeSpecularTable(SpecularTableSize, SpecularTableSize)
        .saveTGA((directory + "/" + DemoData::SpecularTableName).c_str());
    std::unique_ptr<DemoData::CDemoScene> scene = DemoData::buildDemoScene();
    DemoData::writeDemoScene(*scene, directory + "/qarvel.scn");
    DemoData::writeCameraFile(directory + "/cam_pos.bin");
    DemoData::makeBallTexture(64).saveTGA((directory + "/ball.tga").c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_demo_data: %s\n", error.what());
    return 1;
  }
  return 0;
}

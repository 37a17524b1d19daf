#pragma once
// What draws the frames: the renderer and OpenGL version the graphics device reports, and
// whether it is a software renderer, which draws without a graphics card and so only a few
// frames a second. Said once in the log at start-up and beside the frame time on the screen.
#include <string>

namespace gfx {
class Device;
}

namespace Viewer {

struct CRendererInfo {
  // As OpenGL names them: "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6".
  std::string renderer;
  std::string version;

  bool isKnown() const { return !renderer.empty(); }
  // Mesa's renderers that draw on the processor.
  bool isSoftware() const;
  // The renderer without its details ("llvmpipe", "NVIDIA GeForce RTX 3080"), at most
  // `maxLength` characters (cut with "..." past them).
  std::string shortName(size_t maxLength = 40) const;
  // The start-up line of the log.
  std::string logLine() const;
};

// What the device was made on; empty when there is no device.
CRendererInfo readRendererInfo(gfx::Device* device);

}  // namespace Viewer

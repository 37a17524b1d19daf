#pragma once
// Movie recording: every drawn frame of the scripted demo saved as a numbered BMP file.
#include <cstdint>
#include <string>

namespace Util {
class CBitmap;
}

namespace Viewer {

class CMovieRecorder {
 public:
  // Checks the configured file name and frame time, and makes the directory when it does not
  // exist; each failure throws std::runtime_error with its text.
  void prepare(const std::string& movieFile, float frameTime);

  // Directory, "/", base name, the frame number with at least five digits, ".bmp".
  std::string getFramePath(uint32_t frame) const;
  // Saves the bitmap as the next frame.
  void saveFrame(const Util::CBitmap& bitmap);
  uint32_t getFrameCount() const { return frameCount; }

 private:
  std::string directory;  // without its trailing separator; "/" for the root
  std::string baseName;
  uint32_t frameCount = 0;
};

}  // namespace Viewer

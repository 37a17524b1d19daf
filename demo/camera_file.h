#pragma once
// "cam_pos.bin": where the demo's camera starts. Six little-endian 32-bit floats, the eye point
// (x, y, z) then the look-at point (x, y, z), in world units; bytes after the 24th are ignored.
#include <string>

#include "util/math/vector.h"

namespace Demo {

constexpr const char* CameraFileName = "cam_pos.bin";

struct CCameraPlacement {
  Util::CVector eye;
  Util::CVector lookAt;
};

// Reads the file through the file streams (disk first, then the memory files). False, with the
// placement untouched, when the file is missing or shorter than 24 bytes: the camera then keeps
// the view the scene gave it.
bool readCameraFile(const std::string& path, CCameraPlacement& placement);

}  // namespace Demo

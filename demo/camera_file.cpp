#include "demo/camera_file.h"

#include <exception>

#include "util/stream/file_stream.h"

namespace Demo {

bool readCameraFile(const std::string& path, CCameraPlacement& placement) {
  try {
    Util::CFileStream stream;
    stream.open(path, false);
    float values[6];
    for (float& value : values) stream.serial(value);
    placement.eye = Util::CVector(values[0], values[1], values[2]);
    placement.lookAt = Util::CVector(values[3], values[4], values[5]);
    return true;
  } catch (const std::exception&) {
    // A missing or short file is no error: the camera keeps its view.
    return false;
  }
}

}  // namespace Demo

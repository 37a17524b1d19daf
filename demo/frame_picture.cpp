#include "demo/frame_picture.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "driver3d/driver.h"
#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"

namespace Demo {

namespace {

// A folder that cannot be read looks full rather than keeping the search going.
constexpr int MaxPictureNumber = 9999;

std::string lowerExtension(const std::string& file) {
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = file.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The screen has no alpha: what blending left in the back buffer's is not part of the picture.
void makeOpaque(Util::CBitmap& bitmap) {
  uint8_t* pixels = bitmap.getPixels(0);
  const size_t count = size_t(bitmap.getWidth(0)) * bitmap.getHeight(0);
  for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
}

}  // namespace

bool isPictureFile(const std::string& file) {
  const std::string extension = lowerExtension(file);
  return extension == ".png" || extension == ".bmp";
}

std::string pictureFileProblem(const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path path(file);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code error;
  const fs::file_status folderStatus = fs::status(folder, error);
  if (folderStatus.type() == fs::file_type::not_found)
    return "there is no folder " + folder.string();
  if (error) return "the folder " + folder.string() + " cannot be read (" + error.message() + ")";
  if (folderStatus.type() != fs::file_type::directory) return folder.string() + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + folder.string() + " cannot be written to (" + std::strerror(errno) + ")";
  const fs::file_status fileStatus = fs::status(path, error);
  if (fileStatus.type() == fs::file_type::directory) return file + " is a folder";
  if (fs::exists(fileStatus) && ::access(file.c_str(), W_OK) != 0)
    return file + " cannot be overwritten (" + std::strerror(errno) + ")";
  return "";
}

bool saveFramePicture(Driver3D::IDriver& driver, const std::string& file) {
  // The cause a user can mend, rather than the image library's bare "saving failed".
  const std::string problem = pictureFileProblem(file);
  if (!problem.empty()) throw std::runtime_error(problem);
  Util::CBitmap bitmap;
  if (!driver.grabBackBuffer(bitmap)) return false;
  makeOpaque(bitmap);
  try {
    if (lowerExtension(file) == ".png")
      bitmap.savePNG(file.c_str());
    else
      bitmap.saveBMP(file.c_str());
  } catch (const Util::EFileWriteError& e) {
    // The file and what the disk said, as a user reads them: nothing of it was left.
    throw std::runtime_error(file + ": " + e.getCause());
  }
  return true;
}

std::string nextPictureFile(const std::string& folder) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (int n = 1; n <= MaxPictureNumber; ++n) {
    const std::string file = prefix + Util::formatString("brindlemoor_%03d.png", n);
    // Anything of that name, a broken link too, is left alone.
    std::error_code error;
    if (std::filesystem::symlink_status(file, error).type() ==
        std::filesystem::file_type::not_found)
      return file;
  }
  throw std::runtime_error("No free name for a picture in " + folder);
}

}  // namespace Demo

/*
 * Turns a configured file name into a numbered series of BMP files. The directory and base name
 * are worked out once by prepare(), which must succeed before the first saveFrame(); after that
 * only the frame counter changes.
 */
#include "viewer/movie_recorder.h"

#include <cctype>
#include <stdexcept>

#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"

namespace Viewer {

namespace {

bool isBmpName(const std::string& fileName) {
  const char* extension = Util::findExtension(fileName);
  // A name without an extension passes, since getFramePath() adds ".bmp" itself.
  if (!extension) return true;
  std::string lower = extension;
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".bmp";
}

}  // namespace

void CMovieRecorder::prepare(const std::string& movieFile, float frameTime) {
  // Negated so that a NaN frame time is refused too.
  if (!(frameTime > 0.0f))
    throw std::runtime_error("Frame direction for movie recording must be > 0");
  const std::string withSeparator = Util::getDirectory(movieFile);
  if (withSeparator.empty())
    throw std::runtime_error(
        "A directory must be given in the config file when movie recording is enabled. \n"
        " Example : MovieRecordingFilename=\"DemoMovie/pic.bmp\"");
  if (!isBmpName(Util::getFileName(movieFile)))
    throw std::runtime_error("Movie recording only supports the 'bmp' format");
  baseName = Util::getFileBaseName(movieFile);
  if (baseName.empty()) throw std::runtime_error("Movie file name is empty");

  directory = Util::removeTrailingSlashes(withSeparator);
  // Stripping the slashes from the root leaves nothing, so the root is put back.
  if (directory.empty()) directory = "/";
  if (Util::isDirectory(directory)) {
    Util::debugLog("Movie directory %s already exist, not recreating", directory.c_str());
  } else if (!Util::createDirectory(directory)) {
    throw std::runtime_error(Util::formatString(
        "Couldn't create directory '%s' for movie recording", directory.c_str()));
  }
  frameCount = 0;
}

// With directory "DemoMovie" and base name "pic", frame 7 becomes "DemoMovie/pic00007.bmp".
std::string CMovieRecorder::getFramePath(uint32_t frame) const {
  const std::string separator = directory == "/" ? "" : "/";
  return directory + separator + baseName + Util::formatString("%05u", frame) + ".bmp";
}

void CMovieRecorder::saveFrame(const Util::CBitmap& bitmap) {
  // The counter moves on only after the save returns, so a save that throws does not use up its
  // number.
  bitmap.saveBMP(getFramePath(frameCount).c_str());
  ++frameCount;
}

}  // namespace Viewer

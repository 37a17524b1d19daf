#include "viewer/scene_file.h"

#include <stdexcept>
#include <typeinfo>

#include "util/file_stream.h"
#include "util/stream.h"

namespace Viewer {

void readSceneFile(const std::string& file, const std::function<void(Util::IMStream&)>& read) {
  Util::CFileStream stream;
  stream.open(file, false);
  try {
    read(stream);
  } catch (Util::EStreamFormatException& failure) {
    failure.nameFile(file);
    throw;
  } catch (const std::runtime_error& failure) {
    // Only the plain kind: derived failures carry a type their catchers tell apart.
    if (typeid(failure) != typeid(std::runtime_error)) throw;
    const std::string text = failure.what();
    if (text.find(file) != std::string::npos) throw;
    throw std::runtime_error(file + ": " + text);
  }
}

}  // namespace Viewer

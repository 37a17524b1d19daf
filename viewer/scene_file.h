#pragma once
// Reading a scene file the user named: whatever is wrong in its content is reported with the
// file's name, so that the user knows which of the files given was damaged.
#include <functional>
#include <string>

namespace Util {
class IMStream;
}

namespace Viewer {

// Opens file and runs read on its stream. A file that cannot be read says first what the user
// can mend (no such file, a folder, empty, not a scene file, cut short), then the detail; a
// failure of damaged content (a stream format failure, or a plain runtime error of the scene
// reader) is thrown again naming the file.
void readSceneFile(const std::string& file, const std::function<void(Util::IMStream&)>& read);

}  // namespace Viewer

#pragma once
// Pictures of the frames the demo shows: the back buffer saved as a PNG or BMP file, and the
// names of the pictures F12 saves.
#include <string>

namespace Driver3D {
class IDriver;
}

namespace Demo {

// Whether the file name ends in ".png" or ".bmp" (any case): the formats a picture is saved in.
bool isPictureFile(const std::string& file);

// Why a picture cannot be written to that file, as a user can mend it: no such folder, a
// folder that cannot be written to, a folder of that name. Empty when nothing stands in the way.
std::string pictureFileProblem(const std::string& file);

// The back buffer, bloom and GUI included, written to the file in the format its extension
// names, opaque: the whole picture or no file at all. Throws naming the file and the cause
// ("No space left on device") when it cannot be written; false when the back buffer cannot be
// read.
bool saveFramePicture(Driver3D::IDriver& driver, const std::string& file);

// The first of "brindlemoor_001.png", "brindlemoor_002.png", … that the folder does not hold;
// throws when there is none up to 9999.
std::string nextPictureFile(const std::string& folder);

}  // namespace Demo

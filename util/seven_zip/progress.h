#pragma once
// How the 7z reader tells its caller how far it is, and hears whether to go on.
#include <cstdint>

namespace Util {

class ISevenZipProgress {
 public:
  virtual ~ISevenZipProgress() = default;
  // fileIndex of fileCount, fraction in [0, 1]. The archive's file count is not known before
  // its last file, so fileCount is the number of files met so far. While a file's data is
  // read, fraction is the share of its bytes given so far. Returning false after a file
  // (fraction 0) stops the extraction, which then fails; the answer is ignored for the calls
  // made while data is being read. Called in the caller's locale.
  virtual bool onProgress(uint32_t fileIndex, uint32_t fileCount, float fraction) = 0;
};

}  // namespace Util

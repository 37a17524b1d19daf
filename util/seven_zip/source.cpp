/*
 * Copies byte ranges of an archive out of memory or, with pread, out of a file, behind one shared
 * bounds check, and makes views that begin further in.
 */
#include "util/seven_zip/source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Util {

bool CSevenZipSource::read(uint64_t at, void* out, size_t n, std::string* failure) const {
  if (at > length || n > length - at) {
    if (failure)
      *failure = "the archive ends at byte " + std::to_string(start + length) +
                 ", before the bytes asked for";
    return false;
  }
  if (bytes) {
    std::memcpy(out, bytes + at, n);
    return true;
  }
  auto* into = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    // A read may give fewer bytes than asked, so the loop resumes at done; 0 means the file ended
    // early.
    const ssize_t got = ::pread(descriptor, into + done, n - done, off_t(start + at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (failure)
        *failure = "the archive cannot be read past byte " + std::to_string(start + at + done) +
                   ": " +
                   (got < 0 ? std::strerror(errno) : "the file was cut short while it was read");
      return false;
    }
    done += size_t(got);
  }
  return true;
}

CSevenZipSource CSevenZipSource::from(uint64_t offset) const {
  CSevenZipSource view = *this;
  // Clamped so that the subtraction below cannot wrap; the view is then empty.
  if (offset > length) offset = length;
  if (view.bytes) view.bytes += offset;
  view.start += offset;
  view.length -= offset;
  return view;
}

}  // namespace Util

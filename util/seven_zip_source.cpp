/*
 * Reads byte ranges of an archive held either in memory or behind a file descriptor, into one
 * buffer or several. Each read is first held against the view's length, then copied or repeated
 * until every piece is full. Offsets count from the view's start, while failure texts add start to
 * them.
 */
#include "util/seven_zip_source.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Util {

namespace {

// Returns false so that a caller can report and fail in one statement; failure may be null.
bool beyondTheEnd(uint64_t end, std::string* failure) {
  if (failure)
    *failure = "the archive ends at byte " + std::to_string(end) + ", before the bytes asked for";
  return false;
}

bool cannotRead(uint64_t at, ssize_t got, std::string* failure) {
  if (failure)
    *failure = "the archive cannot be read past byte " + std::to_string(at) + ": " +
               (got < 0 ? std::strerror(errno) : "the file was cut short while it was read");
  return false;
}

}  // namespace

bool CSevenZipSource::read(uint64_t at, void* out, size_t n, std::string* failure) const {
  iovec piece{out, n};
  return read(at, &piece, 1, failure);
}

bool CSevenZipSource::read(uint64_t at, const iovec* pieces, int count,
                           std::string* failure) const {
  uint64_t n = 0;
  for (int i = 0; i < count; ++i) n += pieces[i].iov_len;
  // Subtracting only after at is known to lie within length avoids both underflow and an
  // overflowing at + n.
  if (at > length || n > length - at) return beyondTheEnd(start + length, failure);
  if (bytes) {
    for (int i = 0; i < count; ++i) {
      if (pieces[i].iov_len > 0) std::memcpy(pieces[i].iov_base, bytes + at, pieces[i].iov_len);
      at += pieces[i].iov_len;
    }
    return true;
  }
  // A read may stop anywhere, within a piece too: the rest of that piece is then read alone,
  // and the pieces after it together again.
  iovec head = count > 0 ? pieces[0] : iovec{};
  bool whole = true;
  while (count > 0) {
    const ssize_t got =
        whole && count > 1
            ? ::preadv(descriptor, pieces, std::min(count, IOV_MAX), off_t(start + at))
            : ::pread(descriptor, head.iov_base, head.iov_len, off_t(start + at));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes mean the end of the file, unless only empty pieces were left to fill.
    if (got < 0 || (got == 0 && n > 0)) return cannotRead(start + at, got, failure);
    at += uint64_t(got);
    n -= uint64_t(got);
    size_t passed = size_t(got);
    if (whole)
      while (count > 0 && passed >= pieces->iov_len) {
        // With pieces of 4 and 10 bytes and 6 bytes got, the first is passed and 2 remain; head
        // then covers the last 8 bytes of the second.
        passed -= pieces->iov_len;
        ++pieces;
        --count;
      }
    else if (passed == head.iov_len) {
      passed = 0;
      ++pieces;
      --count;
      whole = true;
    }
    // Leaves before pieces is read past its last element.
    if (count == 0) break;
    if (whole) head = *pieces;
    head.iov_base = static_cast<uint8_t*>(head.iov_base) + passed;
    head.iov_len -= passed;
    whole = whole && passed == 0;
  }
  return true;
}

// An offset past the end gives an empty view. bytes stays null for a file, since read chooses its
// way by it.
CSevenZipSource CSevenZipSource::from(uint64_t offset) const {
  CSevenZipSource view = *this;
  if (offset > length) offset = length;
  if (view.bytes) view.bytes += offset;
  view.start += offset;
  view.length -= offset;
  return view;
}

}  // namespace Util

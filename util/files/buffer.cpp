/*
 * Loads a regular file into one heap block, completely or just its head, and holds the descriptor
 * open as long as part of the file is still only on disk. load is open with no limit on the head;
 * readRest later turns a partial buffer into a whole one, while readAt serves a range from memory
 * first and from the descriptor after that. Failures in open and readRest end in clear, so the
 * object is then as empty as a new one.
 */
#include "util/files/buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "util/files/disk.h"

namespace Util {

namespace {

// Bytes of the file from `at` on; fewer only at its end. -1 on a read error.
ssize_t readFully(int descriptor, uint8_t* out, size_t n, uint64_t at) {
  size_t done = 0;
  // pread may deliver less than asked before the end of the file, so only a return of 0 counts as
  // the end.
  while (done < n) {
    const ssize_t got = ::pread(descriptor, out + done, n - done, off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

}  // namespace

CFileBuffer::~CFileBuffer() { clear(); }

void CFileBuffer::clear() {
  if (m_descriptor >= 0) ::close(m_descriptor);
  m_descriptor = -1;
  m_bytes.reset();
  m_size = 0;
  m_fileSize = 0;
}

bool CFileBuffer::load(const std::string& path) {
  return open(path, std::numeric_limits<size_t>::max());
}

bool CFileBuffer::open(const std::string& path, size_t headBytes) {
  clear();
  const int descriptor = ::open(toDiskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  m_descriptor = descriptor;
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    clear();
    return false;
  }
  m_fileSize = uint64_t(status.st_size);
  const size_t size = size_t(std::min<uint64_t>(m_fileSize, headBytes));
  m_bytes.reset(new uint8_t[size]);
  m_size = size;
  // A file cut while it is read gives a short read: refused like a missing one.
  if (readFully(descriptor, m_bytes.get(), size, 0) != ssize_t(size)) {
    clear();
    return false;
  }
  if (isWhole()) {
    ::close(m_descriptor);
    m_descriptor = -1;
  }
  return true;
}

bool CFileBuffer::readRest() {
  // An empty buffer also counts as whole, both sizes being 0; the size test makes it answer false.
  if (isWhole()) return m_size > 0;
  const size_t size = size_t(m_fileSize);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  std::memcpy(bytes.get(), m_bytes.get(), m_size);
  if (readFully(m_descriptor, bytes.get() + m_size, size - m_size, m_size) !=
      ssize_t(size - m_size)) {
    clear();
    return false;
  }
  m_bytes = std::move(bytes);
  m_size = size;
  ::close(m_descriptor);
  m_descriptor = -1;
  return true;
}

size_t CFileBuffer::readAt(uint64_t at, void* out, size_t n) const {
  if (at >= m_fileSize || n == 0) return 0;
  n = size_t(std::min<uint64_t>(n, m_fileSize - at));
  auto* target = static_cast<uint8_t*>(out);
  size_t done = 0;
  if (at < m_size) {
    // With a 100-byte head, 30 bytes from offset 90 take 10 from memory and 20 from disk at offset
    // 100.
    done = std::min(n, size_t(m_size - at));
    std::memcpy(target, m_bytes.get() + at, done);
  }
  if (done == n || m_descriptor < 0) return done;
  const ssize_t got = readFully(m_descriptor, target + done, n - done, at + done);
  return got < 0 ? done : done + size_t(got);
}

}  // namespace Util

#include "util/file_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_util.h"

namespace Util {

namespace {

// Closes the descriptor whatever way the scope is left.
class CDescriptor {
 public:
  explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {}
  ~CDescriptor() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  CDescriptor(const CDescriptor&) = delete;
  CDescriptor& operator=(const CDescriptor&) = delete;
  int get() const { return m_descriptor; }

 private:
  int m_descriptor;
};

}  // namespace

bool CFileBuffer::load(const std::string& path) {
  m_bytes.reset();
  m_size = 0;
  const CDescriptor file(::open(toDiskPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat status;
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0)
    return false;
  const size_t size = size_t(status.st_size);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  // A file cut while it is read gives a short read: refused like a missing one.
  for (size_t done = 0; done < size;) {
    const ssize_t got = ::read(file.get(), bytes.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  m_bytes = std::move(bytes);
  m_size = size;
  return true;
}

}  // namespace Util

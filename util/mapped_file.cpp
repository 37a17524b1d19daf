#include "util/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file_util.h"

namespace Util {

bool CMappedFile::open(const std::string& path) {
  close();
  const int descriptor = ::open(toDiskPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  // An empty file has nothing to map (and mmap refuses a length of 0).
  if (!regular || status.st_size <= 0) {
    ::close(descriptor);
    return false;
  }
  const size_t size = size_t(status.st_size);
  // The pages are entered at once: faulting them in one by one costs more than the read.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  ::close(descriptor);  // the mapping keeps the file
  if (address == MAP_FAILED) return false;
  m_address = address;
  m_size = size;
  return true;
}

void CMappedFile::close() {
  if (m_address) ::munmap(m_address, m_size);
  m_address = nullptr;
  m_size = 0;
}

}  // namespace Util

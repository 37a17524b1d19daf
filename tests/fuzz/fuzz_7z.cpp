// The 7z reader. The archive library reads from a file, so each input is written to one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "util/packed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process's own folder (every fuzz program makes one), so runs at once never meet.
  static const std::string path = [] {
    const char* folder = std::getenv("TEST_TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/qarvel-fuzz-7z-" +
           std::to_string(getpid()) + ".7z";
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (written) {
    std::map<std::string, std::vector<uint8_t>> files;
    Util::read7zArchive(path, files, nullptr);
  }
  std::remove(path.c_str());
  return 0;
}

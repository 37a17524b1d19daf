// The 7z reader. The archive library reads from a file, so each input is written to one.
//
// The reader compares each header checksum before it reads what the checksum covers, so almost
// every change a fuzzer makes would stop at a checksum. The checksums are put right first (the
// header check tells where each failing one lies and what it should hold), so that the changes
// reach the header walk and the library behind it; an input whose checksums were right is read
// as it is. Each input is read on one thread and on three, which must give the same: folders are
// decoded at once, and the first failure in the archive's order is the one told.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "util/seven_zip/header.h"
#include "util/seven_zip/packed_archive.h"

namespace {

// The start header's, the archive header's, a packed header's two: each put right can make
// the one that covers it fail in turn.
constexpr int MaxChecksumFixes = 8;

void putChecksumsRight(std::vector<uint8_t>& archive) {
  for (int i = 0; i < MaxChecksumFixes; ++i) {
    const Util::CSevenZipHeaderCheck check =
        Util::checkSevenZipHeaders(archive.data(), archive.size());
    if (check.errorCode != Util::SevenZipCrcError || check.checksumOffset == 0 ||
        check.checksumOffset + 4 > archive.size())
      return;
    for (int byte = 0; byte < 4; ++byte)
      archive[check.checksumOffset + byte] = uint8_t(check.computedChecksum >> (8 * byte));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process's own folder (every fuzz program makes one), so runs at once never meet.
  static const std::string path = [] {
    const char* folder = std::getenv("TEST_TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/qarvel-fuzz-7z-" +
           std::to_string(getpid()) + ".7z";
  }();
  std::vector<uint8_t> archive(data, data + size);
  putChecksumsRight(archive);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  const bool written = std::fwrite(archive.data(), 1, archive.size(), file) == archive.size();
  std::fclose(file);
  if (written) {
    std::map<std::string, std::vector<uint8_t>> alone, shared;
    const bool readAlone = Util::read7zArchive(path, alone, nullptr, 1);
    const bool readShared = Util::read7zArchive(path, shared, nullptr, 3);
    if (readAlone != readShared || alone != shared) std::abort();
  }
  std::remove(path.c_str());
  return 0;
}

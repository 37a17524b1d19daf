// The reader's arm of bench_archive, in a process of its own that runs nothing else, so that its
// peak resident memory is the reader's and this program's, as the tool's is its own:
//     archive_reader <archive> <threads (0: the processors)>
// Writes the bytes of the files it read to standard output; exits 0 on success.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "util/seven_zip/packed_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::map<std::string, std::vector<uint8_t>> files;
  if (!Util::read7zArchive(argv[1], files, nullptr, unsigned(std::atoi(argv[2])))) return 1;
  unsigned long long bytes = 0;
  for (const auto& file : files) bytes += file.second.size();
  std::printf("%llu\n", bytes);
  std::fflush(stdout);
  // The files stay until the process ends, as a program's memory files do.
  std::_Exit(0);
}

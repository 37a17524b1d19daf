// Writes the stream fuzz target's seeds: a default object of each class named on the command
// line, as a shared-object record, into a file of that name in the folder given first.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "stream_classes.h"
#include "util/memory_stream.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_stream_seeds <folder> <class>...\n");
    return 2;
  }
  registerEveryStreamClass();
  for (int i = 2; i < argc; ++i) {
    try {
      auto* object = dynamic_cast<Util::IStreamable*>(Util::createClassInstance(argv[i]));
      if (!object) continue;
      Util::CMemoryStream out(true);
      out.serialLinkPtr(object);
      const auto& bytes = out.getBuffer();
      std::ofstream(std::string(argv[1]) + "/" + argv[i], std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
    }
  }
  return 0;
}

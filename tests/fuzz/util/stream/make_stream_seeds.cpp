// Writes the stream fuzz target's seeds.
//   make_stream_seeds <folder> <class>...
// writes a default object of each class named, as a shared-object record, into a file of that
// name in the folder.
//   make_stream_seeds --from-wide <folder> <file>...
// reads each file, a seed of the wide form of pointers, with the fuzz target's classes, and
// writes what it reads whole in the compact form into the folder as "compact_" and its name.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/util/stream/cache.h"
#include "tests/fuzz/util/stream/classes.h"
#include "tests/fuzz/util/stream/group.h"
#include "tests/fuzz/util/stream/link_node.h"
#include "tests/fuzz/util/stream/observer.h"
#include "tests/fuzz/util/stream/scene.h"
#include "tests/fuzz/util/stream/tree.h"
#include "util/stream/memory_stream.h"

namespace {

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The object a wide seed holds, written compact; false when the seed does not read whole.
bool convert(const std::string& file, std::vector<uint8_t>& compact) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> wide((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  Util::CMemoryStream reader(false);
  reader.setPointerFormat(Util::IMStream::EPointerFormat::Wide);
  reader.setBuffer(wide);
  Util::IStreamable* object = nullptr;
  try {
    reader.serialLinkPtr(object);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: not read whole (%s)\n", file.c_str(), e.what());
    return false;
  }
  Util::CMemoryStream writer(true);
  writer.serialLinkPtr(object);
  compact = writer.getBuffer();
  // What the read made goes with the program: a seed's graph may hold itself.
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: make_stream_seeds <folder> <class>...\n"
                 "       make_stream_seeds --from-wide <folder> <file>...\n");
    return 2;
  }
  registerEveryStreamClass();
  if (std::strcmp(argv[1], "--from-wide") == 0) {
    CLinkNode::registerClass();
    CStreamGroup::registerClasses();
    CObserverHolder::registerClasses();
    CStreamScene::registerClasses();
    CCacheHolder::registerClasses();
    CStreamTreeHolder::registerClasses();
    for (int i = 3; i < argc; ++i) {
      std::vector<uint8_t> compact;
      if (!convert(argv[i], compact)) continue;
      std::string name = argv[i];
      name = name.substr(name.find_last_of('/') + 1);
      save(std::string(argv[2]) + "/compact_" + name, compact);
    }
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    try {
      auto* object = dynamic_cast<Util::IStreamable*>(Util::createClassInstance(argv[i]));
      if (!object) continue;
      Util::CMemoryStream out(true);
      out.serialLinkPtr(object);
      save(std::string(argv[1]) + "/" + argv[i], out.getBuffer());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
    }
  }
  return 0;
}

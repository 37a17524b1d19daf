// The versioned stream reader with every registered class and a small class whose records
// form any graph of counted objects: the input is a shared-object record (id, class name,
// record) as a file holds it. What reads must also write; a failed read leaves no object of
// the graph class alive and frees none that is still held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stream_classes.h"
#include "stream_link_node.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

namespace {

// Counted objects are freed by their count, the others by their reader. A complete read may
// form cycles of graph objects that counting alone never frees: they are unlinked first.
void dispose(Util::IStreamable* object) {
  const Util::CSmartPtr<Util::CRefCounter> last(dynamic_cast<Util::CRefCounter*>(object));
  CLinkNode::unlinkAlive();
  if (!last) delete object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (registerEveryStreamClass(), CLinkNode::registerClass(), true);
  (void)registered;
  Util::IStreamable* object = nullptr;
  try {
    Util::CMemoryStream in(false);
    in.setBuffer(std::vector<uint8_t>(data, data + size));
    in.serialPolyPtr(object);
  } catch (const std::exception&) {
    if (!CLinkNode::alive().empty()) {
      std::fprintf(stderr, "a failed read left %zu graph objects alive\n",
                   CLinkNode::alive().size());
      std::abort();
    }
    return 0;
  }
  if (!object) return 0;
  Util::CMemoryStream out(true);
  out.serialPolyPtr(object);
  dispose(object);
  return 0;
}

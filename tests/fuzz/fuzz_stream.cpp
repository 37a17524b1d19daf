// The versioned stream reader with every registered class: the input is a shared-object
// record (id, class name, record) as a file holds it. What reads must also write.
#include <cstdint>
#include <vector>

#include "stream_classes.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

namespace {

// Counted objects are freed by their count, the others by their reader.
void dispose(Util::IStreamable* object) {
  if (auto* counted = dynamic_cast<Util::CRefCounter*>(object)) {
    Util::CSmartPtr<Util::CRefCounter> last(counted);
    return;
  }
  delete object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (registerEveryStreamClass(), true);
  (void)registered;
  Util::CMemoryStream in(false);
  in.setBuffer(std::vector<uint8_t>(data, data + size));
  Util::IStreamable* object = nullptr;
  try {
    in.serialPolyPtr(object);
  } catch (const std::exception&) {
    return 0;
  }
  if (!object) return 0;
  Util::CMemoryStream out(true);
  out.serialPolyPtr(object);
  dispose(object);
  return 0;
}

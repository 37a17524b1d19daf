#pragma once
// The liblzma filters that decode an LZMA or LZMA2 stream of a 7z archive, with the filter after
// it where the folder has one, in the order liblzma runs them on decoding.
#include <lzma.h>

#include <cstddef>
#include <cstdint>

#include "util/seven_zip/entries.h"

namespace Util {

class CLzmaChain {
 public:
  CLzmaChain() = default;
  ~CLzmaChain();
  CLzmaChain(const CLzmaChain&) = delete;
  CLzmaChain& operator=(const CLzmaChain&) = delete;

  // The chain of a stream of the method (LZMA or LZMA2) and properties given. Its window is cut
  // to `window`: it need be no larger than what it unpacks, whatever the properties claim. LZMA
  // is told the size it unpacks to, so that the decoder checks that its data ends there (the
  // last bytes of an LZMA stream change no decoded byte, and only that check finds them damaged),
  // and may end with an end marker too, as 7-Zip may write. The filter of plan, if any, converts
  // from branchStart on. False where liblzma does not take the properties.
  bool build(CSevenZipCoderStream::EMethod method, const uint8_t* properties, size_t propertySize,
             uint64_t window, uint64_t unpackSize, const CSevenZipFolderPlan* plan = nullptr,
             uint32_t branchStart = 0);
  const lzma_filter* filters() const { return chain; }
  // The dictionary the properties ask for, before the cut.
  uint32_t dictionary() const { return asked; }

 private:
  lzma_filter chain[3] = {};
  lzma_options_bcj branch{};
  lzma_options_delta delta{};
  uint32_t asked = 0;
};

}  // namespace Util

/*
 * Turns the properties of a 7z coder into a liblzma filter chain with a capped dictionary, and
 * keeps the options liblzma allocates until the chain object is destroyed.
 */
#include "util/seven_zip/lzma.h"

#include <algorithm>
#include <cstdlib>

#include "util/seven_zip/structure.h"

namespace Util {

CLzmaChain::~CLzmaChain() {
  // liblzma allocates only the decoder's options; those of the other filters point at members and
  // must not be freed.
  for (lzma_filter& filter : chain)
    if (filter.id == LZMA_FILTER_LZMA1EXT || filter.id == LZMA_FILTER_LZMA2)
      std::free(filter.options);
}

bool CLzmaChain::build(CSevenZipCoderStream::EMethod method, const uint8_t* properties,
                       size_t propertySize, uint64_t window, uint64_t unpackSize,
                       const CSevenZipFolderPlan* plan, uint32_t branchStart) {
  size_t count = 0;
  // The filter goes first because liblzma wants LZMA or LZMA2 last in the chain, though decoding
  // runs from the end.
  if (plan && plan->filter) {
    chain[count].id = plan->filter;
    if (plan->filter == LZMA_FILTER_DELTA) {
      delta.type = LZMA_DELTA_TYPE_BYTE;
      delta.dist = plan->deltaDistance;
      chain[count++].options = &delta;
    } else {
      branch.start_offset = branchStart;
      chain[count++].options = &branch;
    }
  }
  lzma_filter& decoder = chain[count++];
  decoder.id = method == CSevenZipCoderStream::Lzma ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA2;
  decoder.options = nullptr;
  chain[count] = {LZMA_VLI_UNKNOWN, nullptr};
  if (lzma_properties_decode(&decoder, nullptr, properties, propertySize) != LZMA_OK) {
    decoder.id = LZMA_VLI_UNKNOWN;
    return false;
  }
  auto* options = static_cast<lzma_options_lzma*>(decoder.options);
  asked = options->dict_size;
  // A window below MinDictionary counts as MinDictionary, and a dictionary already under the
  // resulting limit stays as it is.
  options->dict_size = uint32_t(
      std::min<uint64_t>(options->dict_size, std::max<uint64_t>(window, SevenZip::MinDictionary)));
  if (decoder.id == LZMA_FILTER_LZMA1EXT) {
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, unpackSize);
  }
  return true;
}

}  // namespace Util

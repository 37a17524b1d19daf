#pragma once
// A container most of its owners never fill: a null pointer until something goes in, in place
// of an empty container's bytes in every owner (a large scene's load writes one for each of its
// instances). Read, it is an empty container while there is none.
#include <cstddef>
#include <memory>

namespace Util {

template <class TContainer>
class CLazyContainer {
 public:
  const TContainer& get() const { return items ? *items : nothing; }
  // The container, made empty the first time.
  TContainer& make() {
    if (!items) items = std::make_unique<TContainer>();
    return *items;
  }
  bool empty() const { return !items || items->empty(); }
  size_t size() const { return items ? items->size() : 0; }
  // Gives the container up, with what it held.
  void reset() { items.reset(); }

 private:
  // Made with the program rather than on first use, which would ask on every read whether it
  // was made yet: reads are often in loops over many owners.
  inline static const TContainer nothing{};

  std::unique_ptr<TContainer> items;
};

}  // namespace Util

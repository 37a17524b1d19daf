/*
 * Keeps registered icons in a process-wide map by number; the pointers loadIcon hands out stay
 * valid because entries are never replaced or removed.
 */
#include "platform/system/icon.h"

#include <map>
#include <memory>

namespace sys {
namespace {

// Never destroyed, as resources outlive every window that shows them.
std::map<int, std::unique_ptr<const Icon>>& resources() {
  static auto* const icons = new std::map<int, std::unique_ptr<const Icon>>;
  return *icons;
}

}  // namespace

bool registerIconResource(int id, Icon icon) {
  // Signs are checked before the casts, as a negative size would turn huge. A 16 x 16 icon needs
  // 1024 bytes.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.pixels.size() != std::size_t(icon.width) * std::size_t(icon.height) * 4)
    return false;
  // emplace leaves an existing entry alone and reports false.
  return resources().emplace(id, std::make_unique<const Icon>(std::move(icon))).second;
}

const Icon* loadIcon(int id) {
  const auto found = resources().find(id);
  return found == resources().end() ? nullptr : found->second.get();
}

}  // namespace sys

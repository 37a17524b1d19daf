/*
 * Loads a library through dlopen, trying names in order, and looks up functions in the handle it
 * kept.
 */
#include "platform/system/shared_library.h"

#include <dlfcn.h>

namespace sys {

bool SharedLibrary::open(std::initializer_list<const char*> names, std::string& error) {
  for (const char* name : names) {
    // RTLD_NOW resolves function references here, so unresolved ones fail the load.
    if ((handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL))) {
      library_ = name;
      return true;
    }
  }
  const char* reason = dlerror();
  error = std::string("cannot load ") + (names.size() ? *names.begin() : "a library") + ": " +
          (reason ? reason : "not found");
  return false;
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace sys

#pragma once
// A shared library opened while the program runs, for a library only some runs need: linked to
// the program, it and everything it links are loaded and relocated at every start. An opened
// library stays loaded until the process ends (what it made may outlive its caller).
#include <initializer_list>
#include <string>

namespace sys {

class SharedLibrary {
 public:
  // Opens the first of the names that loads; false, with the loader's reason in `error`.
  bool open(std::initializer_list<const char*> names, std::string& error);

  // The function of that name; false, with `error` naming it, when the library has none.
  template <class Function>
  bool resolve(const char* name, Function& function, std::string& error) const {
    function = reinterpret_cast<Function>(symbol(name));
    if (!function) error = library_ + " has no " + name;
    return function != nullptr;
  }

 private:
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string library_;
};

}  // namespace sys

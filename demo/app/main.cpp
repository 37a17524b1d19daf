/*
 * Splits argv into a bare program name and the argument list that Demo::brindlemoorMain takes.
 */
#include <string>
#include <vector>

#include "demo/entry.h"

int main(int argc, char** argv) {
  const std::string path = argc > 0 && argv[0] ? argv[0] : "brindlemoor";
  // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  const std::string program = path.substr(path.find_last_of('/') + 1);
  return Demo::brindlemoorMain(nullptr, program, std::vector<std::string>(argv + 1, argv + argc));
}

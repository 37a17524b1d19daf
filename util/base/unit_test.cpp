#include "util/base/unit_test.h"

#include "util/base/trace.h"
#include "util/base/trace_detail.h"

namespace Util {

CUnitTestRegistry& CUnitTestRegistry::getInstance() {
  // Built on first use, so registrars in any translation unit may run before this one's
  // static objects.
  static CUnitTestRegistry registry;
  return registry;
}

void CUnitTestRegistry::add(TUnitTestFunction function, const std::string& name,
                            const std::string& file) {
  tests.push_back({name, file, function});
}

void CUnitTestRegistry::runAll() {
  debugDetail("Beginning unit testing");
  debugDetail("======================");
  // By index: a test may register further tests while it runs.
  for (size_t i = 0; i < tests.size(); ++i) {
    const CTest test = tests[i];
    debugDetail("Testing %s in %s", test.name.c_str(), test.file.c_str());
    test.function();
  }
  debugDetail("Unit testing end");
}

CUnitTestRegistrar::CUnitTestRegistrar(TUnitTestFunction function, const std::string& name,
                                       const std::string& file) {
  CUnitTestRegistry::getInstance().add(function, name, file);
}

namespace {

void worldWontCollapse() {}

CUnitTestRegistrar worldRegistrar(worldWontCollapse, "WorldWontCollapseToday", ".\\unit_test.cpp");

}  // namespace

}  // namespace Util

#pragma once
// Start-up self checks: test functions register themselves from static objects in their source
// files, and the viewer runs them all before anything else is set up.
#include <string>
#include <vector>

namespace Util {

using TUnitTestFunction = void (*)();

class CUnitTestRegistry {
 public:
  struct CTest {
    std::string name;
    std::string file;
    TUnitTestFunction function;
  };

  static CUnitTestRegistry& getInstance();

  void add(TUnitTestFunction function, const std::string& name, const std::string& file);

  // Logs each test's name and file before calling it; an exception from a test propagates.
  void runAll();

  const std::vector<CTest>& getTests() const { return tests; }

 private:
  std::vector<CTest> tests;
};

class CUnitTestRegistrar {
 public:
  CUnitTestRegistrar(TUnitTestFunction function, const std::string& name, const std::string& file);
};

}  // namespace Util

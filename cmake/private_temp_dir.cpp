// Linked into every test program: CTest runs the tests of one program as separate processes at
// once, so files a test writes under the temporary directory must not meet another process's
// files of the same name. Each process gets its own directory, removed when it ends.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class PrivateTempDir {
 public:
  PrivateTempDir() {
    const char* base = std::getenv("TEST_TMPDIR");
    if (!base || !*base) base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qarvel_test_XXXXXX";
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
      owner_ = getpid();
      setenv("TEST_TMPDIR", path_.c_str(), 1);
    }
  }
  ~PrivateTempDir() {
    std::error_code ignored;
    // A forked child that exits normally must not take its parent's files with it.
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const PrivateTempDir privateTempDir;

}  // namespace

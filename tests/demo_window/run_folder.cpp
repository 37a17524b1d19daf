/*
 * Fills a fresh folder with links to the entries of a data folder, with small path helpers beside
 * it.
 */
#include "demo_window/run_folder.h"

#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace DemoWindowTest {

std::string folderOf(const std::string& path) {
  // dirname may change the text it is given, so it works on a copy.
  std::string copy = path;
  return dirname(copy.data());
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string privateRunFolder(const std::string& data, const std::vector<std::string>& programs,
                             const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / name;
  // Links left by an earlier run would make create_symlink throw.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(data)) {
    const fs::path file = entry.path().filename();
    // A linked cache would lead back to the shared data folder.
    if (file.string().rfind("shader_cache_", 0) == 0) continue;
    if (std::find(programs.begin(), programs.end(), file.string()) == programs.end()) {
      fs::create_symlink(entry.path(), folder / file);
      continue;
    }
    std::error_code error;
    // A hard link cannot cross file systems; the error code keeps that from throwing, and the file
    // is copied instead.
    fs::create_hard_link(entry.path(), folder / file, error);
    if (error) fs::copy_file(entry.path(), folder / file);
  }
  return folder.string();
}

}  // namespace DemoWindowTest

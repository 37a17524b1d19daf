#pragma once
// Where the window tests run the demo's programs.
#include <string>
#include <vector>

namespace DemoWindowTest {

std::string folderOf(const std::string& path);
std::string fileName(const std::string& path);
bool exists(const std::string& path);

// A folder of this process's own, `name` under its temporary folder, that holds the demo's
// programs and data. The programs run there, so that what they write (the shader cache, the log)
// never meets the files of other tests that run the demo at the same time. The viewer works in
// the folder its program file lies in, so the programs are linked hard (or copied); the data
// files are linked.
std::string privateRunFolder(const std::string& data, const std::vector<std::string>& programs,
                             const std::string& name = "demo_run");

}  // namespace DemoWindowTest

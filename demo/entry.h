#pragma once
// The demo program's entry: reads its command line, registers what scene files need, runs the
// demo viewer on its scene and turns an error that escapes it into a message and a failure
// status.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Demo {

class CBrindlemoor;

// 0 when the viewer ran and ended normally; 1 after an error, whose text is shown under
// StartFailureCaption (under RunFailureCaption by the viewer's main loop for an error in a
// frame).
int runEntry(const std::function<std::unique_ptr<CBrindlemoor>()>& makeViewer, void* instance,
             const std::string& sceneFile);

// The demo on "qarvel.scn" or the scene its command line names (the arguments after the
// program's name): 0 after a normal end or --help, 1 after an error, 2 (with the usage on
// standard error) for a command line it cannot use.
int brindlemoorMain(void* instance, const std::string& program,
                    const std::vector<std::string>& arguments);

// Where the engine's log goes when it is not shown: "brindlemoor.log" in the folder given,
// else in the system's temporary folder; while another demo writes that log, "brindlemoor-2.log"
// and so on. The log is this process's until it ends. Empty when no log can be written.
std::string openLogFile(const std::string& folder);

}  // namespace Demo

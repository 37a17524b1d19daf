#pragma once
// The demo program's entry: registers what scene files need, runs the demo viewer on its scene
// and turns an error that escapes it into a message and a failure status.
#include <functional>
#include <memory>
#include <string>

namespace Demo {

class CBrindlemoor;

// 0 when the viewer ran and ended normally; 1 after an error, whose text is shown under
// "Error" (by the viewer's main loop for an error in a frame).
int runEntry(const std::function<std::unique_ptr<CBrindlemoor>()>& makeViewer, void* instance,
             const std::string& sceneFile);

// The demo on "qarvel.scn".
int brindlemoorMain(void* instance);

}  // namespace Demo

#pragma once
// Routing the current context's debug messages to the layer's trace and handler.
namespace gfx {

// Turns debug output on when the current context was made with the debug flag.
void enableDebugOutput();

// Holds debug output back while the layer asks OpenGL a question whose unwelcome answer it
// handles itself (a framebuffer that is not complete).
class DebugOutputPause {
 public:
  DebugOutputPause();
  ~DebugOutputPause();
  DebugOutputPause(const DebugOutputPause&) = delete;
  DebugOutputPause& operator=(const DebugOutputPause&) = delete;

 private:
  bool was_;
};

}  // namespace gfx

#pragma once
// Messages of an OpenGL debug context. A device on such a context (test programs ask for one
// by setting QARVEL_GL_DEBUG=1) traces every message above "notification" severity and hands
// it to the handler, synchronously, while the call that caused it is still running.
#include <string>

namespace gfx {

enum class DebugSeverity { Notification, Low, Medium, High };

using DebugMessageHandler = void (*)(DebugSeverity severity, const std::string& text);

// Null restores the default: the message is traced only.
void setDebugMessageHandler(DebugMessageHandler handler);

// Whether new contexts are made with the debug flag (QARVEL_GL_DEBUG set and not "0").
bool debugContextRequested();

}  // namespace gfx

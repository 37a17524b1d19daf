#include "platform/gfx/gl_debug.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gfx/debug_messages.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

DebugMessageHandler& handlerSlot() {
  static DebugMessageHandler handler = nullptr;
  return handler;
}

DebugSeverity severityOf(GLenum severity) {
  switch (severity) {
    case GL_DEBUG_SEVERITY_HIGH:
      return DebugSeverity::High;
    case GL_DEBUG_SEVERITY_MEDIUM:
      return DebugSeverity::Medium;
    case GL_DEBUG_SEVERITY_LOW:
      return DebugSeverity::Low;
    default:
      return DebugSeverity::Notification;
  }
}

const char* severityName(DebugSeverity severity) {
  switch (severity) {
    case DebugSeverity::High:
      return "high";
    case DebugSeverity::Medium:
      return "medium";
    case DebugSeverity::Low:
      return "low";
    case DebugSeverity::Notification:
      break;
  }
  return "notification";
}

void GLAPIENTRY onDebugMessage(GLenum, GLenum, GLuint id, GLenum glSeverity, GLsizei length,
                               const GLchar* message, const void*) {
  const DebugSeverity severity = severityOf(glSeverity);
  if (severity == DebugSeverity::Notification) return;
  const std::string text =
      std::string("OpenGL (") + severityName(severity) + ", id " + std::to_string(id) +
      "): " + (length >= 0 ? std::string(message, static_cast<size_t>(length)) : message);
  trace(text);
  if (DebugMessageHandler handler = handlerSlot()) handler(severity, text);
}

}  // namespace

void setDebugMessageHandler(DebugMessageHandler handler) { handlerSlot() = handler; }

bool debugContextRequested() {
  const char* value = std::getenv("QARVEL_GL_DEBUG");
  return value && *value && std::strcmp(value, "0") != 0;
}

void enableDebugOutput() {
  GLint flags = 0;
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  if (!(flags & GL_CONTEXT_FLAG_DEBUG_BIT)) return;
  glEnable(GL_DEBUG_OUTPUT);
  // Messages arrive inside the call that caused them, so a test sees which call it was.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageCallback(onDebugMessage, nullptr);
  // OpenGL leaves low-severity messages off unless asked.
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_LOW, 0, nullptr, GL_TRUE);
  // A shader that does not compile or link is refused with the compiler's log; the
  // compiler's own message about it is no fault of the layer.
  glDebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr,
                        GL_FALSE);
}

DebugOutputPause::DebugOutputPause() : was_(glIsEnabled(GL_DEBUG_OUTPUT)) {
  if (was_) glDisable(GL_DEBUG_OUTPUT);
}

DebugOutputPause::~DebugOutputPause() {
  if (was_) glEnable(GL_DEBUG_OUTPUT);
}

}  // namespace gfx

#include "platform/shader/compile_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace shadercc {
namespace {

// A request larger than this is not a shader program.
constexpr uint32_t kMaxMessage = 64u << 20;

bool sendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    // No SIGPIPE when the other side is gone: the caller sees the failure instead.
    const ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool receiveAll(int socket, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = recv(socket, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool sendMessage(int socket, const std::string& message) {
  if (message.size() > kMaxMessage) return false;
  const uint32_t size = static_cast<uint32_t>(message.size());
  return sendAll(socket, reinterpret_cast<const char*>(&size), sizeof(size)) &&
         sendAll(socket, message.data(), message.size());
}

bool receiveMessage(int socket, std::string& message) {
  uint32_t size = 0;
  if (!receiveAll(socket, reinterpret_cast<char*>(&size), sizeof(size)) || size > kMaxMessage)
    return false;
  message.resize(size);
  return receiveAll(socket, &message[0], size);
}

void putField(std::string& out, const std::string& field) {
  const uint32_t size = static_cast<uint32_t>(field.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof(size));
  out += field;
}

bool takeField(const std::string& in, size_t& at, std::string& field) {
  uint32_t size = 0;
  if (in.size() - at < sizeof(size)) return false;
  std::memcpy(&size, in.data() + at, sizeof(size));
  at += sizeof(size);
  if (in.size() - at < size) return false;
  field.assign(in, at, size);
  at += size;
  return true;
}

CompileServer::~CompileServer() { stop(); }

CompileServer::Outcome CompileServer::call(const std::string& request, std::string& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (child_ < 0 && !start()) return Outcome::Unavailable;
  if (sendMessage(socket_, request) && receiveMessage(socket_, answer)) return Outcome::Answered;
  stop();
  return Outcome::Crashed;
}

bool CompileServer::start() {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(sockets[0]);
    close(sockets[1]);
    return false;
  }
  if (child == 0) {
    close(sockets[0]);
    serve(sockets[1]);
  }
  close(sockets[1]);
  child_ = child;
  socket_ = sockets[0];
  return true;
}

void CompileServer::stop() {
  if (child_ < 0) return;
  // Closing the socket ends a healthy child; a crashed one is already gone.
  close(socket_);
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  socket_ = -1;
}

namespace {

void endQuietly(int signal) { _exit(128 + signal); }

// The caller learns of a crash from the closed socket. Handlers inherited from the caller (a
// sanitizer's or a fuzzer's reporter, say) would report the child's crash as the caller's own.
void quietCrashHandlers() {
  struct sigaction action = {};
  action.sa_handler = endQuietly;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
}

}  // namespace

void CompileServer::serve(int socket) {
  // The child holds a copy of the caller's state (windows, GL, open files) and must leave it
  // alone: it answers until the caller closes the socket, then ends without exit handlers.
  quietCrashHandlers();
  std::string request;
  while (receiveMessage(socket, request)) {
    if (!sendMessage(socket, handler_(request))) break;
  }
  _exit(0);
}

}  // namespace shadercc

#pragma once
// A child process that answers requests with a handler, so that a crash or an abort inside the
// handler (glslang and SPIRV-Cross stop the process on some programs instead of reporting
// them) cannot take the caller down. The child is forked on first use and kept: its memory
// stays warm and a request costs one round trip. After a crash the next request forks anew.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

namespace shadercc {

class CompileServer {
 public:
  enum class Outcome { Answered, Crashed, Unavailable };
  using Handler = std::function<std::string(const std::string& request)>;

  explicit CompileServer(Handler handler) : handler_(std::move(handler)) {}
  ~CompileServer();
  CompileServer(const CompileServer&) = delete;
  CompileServer& operator=(const CompileServer&) = delete;

  // Unavailable when no child could be started: the caller then handles the request itself.
  Outcome call(const std::string& request, std::string& answer);

 private:
  bool start();
  void stop();
  [[noreturn]] void serve(int socket);

  Handler handler_;
  std::mutex mutex_;
  pid_t child_ = -1;
  int socket_ = -1;
};

// Messages on the socket: a 32-bit length, then the bytes.
bool sendMessage(int socket, const std::string& message);
bool receiveMessage(int socket, std::string& message);

// Fields inside a message (and in the files of kept compilations), laid out the same way.
void putField(std::string& out, const std::string& field);
// False when the bytes from `at` on do not hold a whole field.
bool takeField(const std::string& in, size_t& at, std::string& field);

}  // namespace shadercc

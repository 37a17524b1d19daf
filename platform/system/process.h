#pragma once
// Process services: priority class, starting a helper program, opening a web address.
#include <memory>
#include <string>
#include <vector>

namespace sys {

namespace detail {
class XTopLevelWatch;
}

enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High };

// Sets the scheduling priority of the current process (raising it above normal needs rights the
// process may not have: false then).
bool setPriorityClass(PriorityClass priority);
PriorityClass priorityClass();

// Starts a program with exactly these arguments (arguments[0] is the program, looked up in PATH)
// and no shell in between, so no argument is ever interpreted as a command. The child is reaped
// in the background. False when it cannot be started.
bool spawnDetached(const std::vector<std::string>& arguments);

// Whether the address is one the user's browser may be given: only http and https addresses,
// so that the opener can never take one for an option or a local file.
bool isOpenableUrl(const std::string& address);

// A web address being opened in the user's browser (xdg-open), followed until a browser window
// is known to show or the opener has failed: xdg-open may start and still find no browser.
// Polled, never waited for.
class UrlOpening {
 public:
  enum class State {
    // The opener runs, or has handed the address on, and no new window showed yet.
    Opening,
    // A window of another program showed on the display since the start: the browser's.
    WindowShown,
    // Nothing opened; failure() says why.
    Failed,
    // The opener ended well, but no new window showed within the watch (an open browser may
    // have taken the address into a window it had), or windows cannot be watched here.
    Handed,
  };

  // Starts the opener on the address; a refused address or an opener that cannot be started
  // gives an opening that has failed already.
  static std::unique_ptr<UrlOpening> start(const std::string& address);
  // The opener may run on (a browser it started in its place): it is left to end by itself.
  ~UrlOpening();
  UrlOpening(const UrlOpening&) = delete;
  UrlOpening& operator=(const UrlOpening&) = delete;

  // Looks at the opener and the display once, without waiting.
  State poll();
  State state() const { return state_; }
  // Why nothing opened, in the user's words (with what the opener said).
  const std::string& failure() const { return failure_; }

  // How long new windows are looked for after the start.
  static constexpr int WatchSeconds = 30;

 private:
  UrlOpening() = default;
  void fail(const std::string& why);
  void readOpenerOutput();
  void openerEnded(int status);

  State state_ = State::Opening;
  std::string failure_;
  int child_ = -1;   // the opener's process id while it runs unreaped
  int output_ = -1;  // its standard error, read as it comes
  std::string said_;
  long long startMs_ = 0;
  long long lastWindowCheckMs_ = 0;
  std::unique_ptr<detail::XTopLevelWatch> windows_;
};

}  // namespace sys

#pragma once
// Process services: priority class, starting a helper program, opening a web address.
#include <string>
#include <vector>

namespace sys {

enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High };

// Sets the scheduling priority of the current process (raising it above normal needs rights the
// process may not have: false then).
bool setPriorityClass(PriorityClass priority);
PriorityClass priorityClass();

// Starts a program with exactly these arguments (arguments[0] is the program, looked up in PATH)
// and no shell in between, so no argument is ever interpreted as a command. The child is reaped
// in the background. False when it cannot be started.
bool spawnDetached(const std::vector<std::string>& arguments);

// Opens a web address in the user's browser (xdg-open). Only http and https addresses are
// accepted, so the opener can never take the address for an option or a local file.
bool openUrl(const std::string& address);
bool isOpenableUrl(const std::string& address);

}  // namespace sys

#pragma once
// Stand-in for the debugger output channel (OutputDebugStringA): text goes to standard
// error and, once a trace file is set, to that file as well.
#include <string>

namespace sys {

// Writes the text as it is: no format processing and no line break added.
void outputDebugString(const char* text);

// Sends later output to this file too (appending); an empty path stops the copy.
// Returns false when the file cannot be opened.
bool setTraceFile(const std::string& path);

}  // namespace sys

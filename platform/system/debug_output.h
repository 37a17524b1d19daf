#pragma once
// Stand-in for the debugger output channel (OutputDebugStringA): text goes to standard
// error and, once a trace file is set, to that file as well. A program that keeps its
// standard error for its user turns the echo off and leaves the trace to the file.
#include <string>

namespace sys {

// Writes the text as it is: no format processing and no line break added.
void outputDebugString(const char* text);

enum class TraceFileMode { Append, Truncate };

// Sends later output to this file too (appending, unless told to start it afresh); an empty
// path stops the copy. Returns false when the file cannot be opened.
bool setTraceFile(const std::string& path, TraceFileMode mode = TraceFileMode::Append);

// Whether the output also goes to standard error (it does until told otherwise).
void setTraceEcho(bool toStandardError);

}  // namespace sys

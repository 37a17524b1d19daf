#pragma once
// Marks of a start's progress in the log's details: the end of each start-up step, of the
// first frame and of the shut-down, as a time on the system's monotonic clock in milliseconds.
// A program that starts the viewer (bench/start_time) reads them to tell where a start's time
// goes; the first mark also gives the time since the process began.
namespace Viewer {

void markStartPhase(const char* phase);

// The step's result, after marking its end.
inline bool markedStep(const char* phase, bool succeeded) {
  markStartPhase(phase);
  return succeeded;
}

}  // namespace Viewer

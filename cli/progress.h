#pragma once
#include <cstdint>
#include <ostream>

#include "platform/clock.h"

namespace tolvex::cli {

// One self-overwriting status line for long runs: count, current finger,
// rate and time left. Silent when the stream is not a terminal, so that logs
// and pipes get only the results.
class Progress {
 public:
  Progress(std::ostream& out, bool enabled, Clock& clock, int total, const char* verb);
  ~Progress();
  // Before working on finger `current`, with `done` already finished.
  void Update(int done, int current);

 private:
  std::ostream& out_;
  bool enabled_;
  Clock& clock_;
  int total_;
  const char* verb_;
  uint32_t started_ms_;
  bool shown_ = false;
};

}  // namespace tolvex::cli

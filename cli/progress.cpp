/*
 * Writes a status line that rewrites itself with a carriage return and an erase-line escape, and
 * erases it on destruction once anything was shown.
 */
#include "cli/progress.h"

#include <cstdio>

namespace tolvex::cli {

Progress::Progress(std::ostream& out, bool enabled, Clock& clock, int total, const char* verb)
    : out_(out),
      enabled_(enabled),
      clock_(clock),
      total_(total),
      verb_(verb),
      started_ms_(clock.Now()) {}

Progress::~Progress() {
  if (shown_) out_ << "\r\x1b[K" << std::flush;  // leave the terminal line clean
}

void Progress::Update(int done, int current) {
  if (!enabled_) return;
  const double seconds = double(clock_.Now() - started_ms_) / 1000.0;
  char line[160];
  // Rate and time left appear only after one finger is done and time has passed: 10 done in 5 s is
  // 2/s, which with 30 in total leaves 10 s.
  if (done > 0 && seconds > 0) {
    const double rate = done / seconds;
    std::snprintf(line, sizeof line, "\r\x1b[K%s %d/%d, finger %d, %.1f fingers/s, %.0f s left",
                  verb_, done, total_, current, rate, (total_ - done) / rate);
  } else {
    std::snprintf(line, sizeof line, "\r\x1b[K%s %d/%d, finger %d", verb_, done, total_, current);
  }
  out_ << line << std::flush;
  shown_ = true;
}

}  // namespace tolvex::cli

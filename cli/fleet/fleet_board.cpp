/*
 * Draws a progress board on a terminal with ANSI escapes: one line per reader, and the whole block
 * is rewritten on every update by moving the cursor back up over it. A mutex guards the lines and
 * the drawing, so worker threads can each update their own line. Once cleared, the board ignores
 * every later update, and it also clears itself when destroyed.
 */
#include "cli/fleet/fleet_board.h"

#include <algorithm>
#include <cstdio>

namespace tolvex::cli {

FleetBoard::FleetBoard(std::ostream& out, bool terminal, std::vector<std::string> names)
    : out_(out), terminal_(terminal), names_(std::move(names)), lines_(names_.size()) {
  for (const auto& n : names_) width_ = std::max(width_, n.size());
}

FleetBoard::~FleetBoard() {
  Clear();
}

void FleetBoard::Clear() {
  std::lock_guard lock(mutex_);
  // Leaves the terminal as it was before the run: the report follows.
  if (drawn_ && !cleared_) out_ << "\x1b[" << lines_.size() << "A\r\x1b[J" << std::flush;
  cleared_ = true;
}

void FleetBoard::Update(size_t reader, int done, int total, double per_second,
                        const std::string& state) {
  // Off a terminal the line is not even formatted, so nothing is stored or drawn.
  if (!terminal_) return;
  // snprintf cuts a longer line at 199 characters. When the rate is zero or below, the rate column
  // is left blank.
  char line[200];
  if (per_second > 0)
    std::snprintf(line, sizeof line, "%-*s %5d/%-5d %6.1f/s  %s", int(width_),
                  names_[reader].c_str(), done, total, per_second, state.c_str());
  else
    std::snprintf(line, sizeof line, "%-*s %5d/%-5d %8s  %s", int(width_), names_[reader].c_str(),
                  done, total, "", state.c_str());
  std::lock_guard lock(mutex_);
  // Checked under the lock, so an update racing with Clear cannot draw after the board was taken
  // away.
  if (cleared_) return;
  lines_[reader] = line;
  Draw();
}

void FleetBoard::Draw() {
  if (drawn_) out_ << "\x1b[" << lines_.size() << "A";
  for (size_t i = 0; i < lines_.size(); ++i)
    out_ << "\r\x1b[K" << (lines_[i].empty() ? names_[i] : lines_[i]) << "\n";
  out_ << std::flush;
  drawn_ = true;
}

}  // namespace tolvex::cli

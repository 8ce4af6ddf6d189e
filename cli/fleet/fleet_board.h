#pragma once
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tolvex::cli {

// The progress of a fleet run: one line per reader (name, count, rate,
// state), redrawn in place on a terminal; nothing at all into a pipe or a
// file. Workers update their own line from their own threads.
class FleetBoard {
 public:
  FleetBoard(std::ostream& out, bool terminal, std::vector<std::string> names);
  ~FleetBoard();
  FleetBoard(const FleetBoard&) = delete;
  FleetBoard& operator=(const FleetBoard&) = delete;

  void Update(size_t reader, int done, int total, double per_second, const std::string& state);
  // Takes the board off the terminal for good, before the report is
  // printed: an update after it draws nothing.
  void Clear();

 private:
  void Draw();

  std::mutex mutex_;
  std::ostream& out_;
  bool terminal_;
  std::vector<std::string> names_, lines_;
  size_t width_ = 0;
  bool drawn_ = false;
  bool cleared_ = false;
};

}  // namespace tolvex::cli

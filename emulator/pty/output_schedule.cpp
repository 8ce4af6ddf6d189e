#include "emulator/pty/output_schedule.h"

#include <algorithm>
#include <optional>

#include "emulator/adapter_latency.h"

namespace tolvex::emu {
namespace {

// A stream the host could not keep up with (nobody read it for a while) goes
// on from now instead of catching up in one burst.
constexpr uint64_t kMaxGarbageBacklogUs = 20'000;

}  // namespace

void OutputSchedule::Add(const Transmission& t, uint64_t heard_us, uint32_t processing_delay_us) {
  uint64_t at = std::max(heard_us + processing_delay_us, busy_until_us_);
  std::optional<uint64_t> first;  // when the reply's first byte is in
  for (const Transmission::Piece& piece : t.pieces) {
    at += piece.gap_us;
    for (char c : piece.bytes) {
      // A byte is due when it has been on the wire for its whole time.
      at += t.byte_time_us;
      if (!first) first = at;
      bytes_.emplace_back(AdapterHandOverUs(at, *first, latency_us_), c);
    }
  }
  busy_until_us_ = at;
  if (t.endless_garbage && t.byte_time_us > 0) {
    garbage_ = true;
    garbage_byte_ = char(t.garbage_byte);
    garbage_byte_time_us_ = t.byte_time_us;
  }
}

std::string OutputSchedule::TakeDue(uint64_t now_us) {
  std::string due;
  while (!bytes_.empty() && bytes_.front().first <= now_us) {
    due += bytes_.front().second;
    bytes_.pop_front();
  }
  if (garbage_ && bytes_.empty()) {
    if (busy_until_us_ + kMaxGarbageBacklogUs < now_us)
      busy_until_us_ = now_us - kMaxGarbageBacklogUs;
    while (busy_until_us_ + garbage_byte_time_us_ <= now_us) {
      busy_until_us_ += garbage_byte_time_us_;
      due += garbage_byte_;
    }
  }
  return due;
}

std::optional<uint64_t> OutputSchedule::NextDueUs() const {
  if (!bytes_.empty()) return bytes_.front().first;
  if (garbage_) return busy_until_us_ + garbage_byte_time_us_;
  return std::nullopt;
}

}  // namespace tolvex::emu

#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "emulator/reader_emulator.h"

namespace tolvex::emu {

// The reader's side of the wire in real time: every reply byte gets the time
// it is due at the reader's baud rate, replies follow one another, and a
// babbling reader keeps producing bytes until told to stop. Times are in
// microseconds on the host's clock.
class OutputSchedule {
 public:
  // Queues what the reader sends for a request heard at heard_us.
  void Add(const Transmission& t, uint64_t heard_us, uint32_t processing_delay_us);
  // The bytes due by now_us, in order, taken off the schedule.
  std::string TakeDue(uint64_t now_us);
  // When the next byte is due; nullopt when nothing will come.
  std::optional<uint64_t> NextDueUs() const;
  // When the last queued byte is due; nullopt when nothing is queued.
  std::optional<uint64_t> LastDueUs() const {
    if (bytes_.empty()) return std::nullopt;
    return bytes_.back().first;
  }

  // Bytes reach the program in bursts, as through a USB adapter whose
  // latency timer is latency_us (0: each byte when it has crossed the wire).
  void SetAdapterLatencyUs(uint32_t latency_us) { latency_us_ = latency_us; }

  bool Babbling() const { return garbage_; }
  // The endless stream ends (the port was closed).
  void StopGarbage() { garbage_ = false; }

 private:
  std::deque<std::pair<uint64_t, char>> bytes_;  // due time, byte
  uint64_t busy_until_us_ = 0;                   // when the last queued byte has left
  bool garbage_ = false;
  char garbage_byte_ = 'Z';
  unsigned garbage_byte_time_us_ = 0;
  uint32_t latency_us_ = 0;
};

}  // namespace tolvex::emu

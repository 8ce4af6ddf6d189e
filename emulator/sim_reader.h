#pragma once
#include <cstdint>

#include "emulator/adapter_latency.h"
#include "emulator/reader_emulator.h"
#include "platform/sim/sim_serial.h"

namespace tolvex::emu {

// The reader on the far end of a simulated line, in virtual time: requests
// arrive paced at the program's line settings, replies go out paced at the
// reader's, one after the other on the wire.
class SimReader : public SimPeer {
 public:
  // A reader of its own, with the default state.
  SimReader() : reader_(own_) {}
  // A reader the test keeps and inspects.
  explicit SimReader(ReaderEmulator& reader) : reader_(reader) {}
  SimReader(const SimReader&) = delete;
  SimReader& operator=(const SimReader&) = delete;

  ReaderEmulator& Reader() { return reader_; }
  // The program's side reads the line through a USB adapter that hands bytes
  // over every this many microseconds (0: as they arrive).
  uint32_t adapter_latency_us = 0;
  bool Babbling() const { return garbage_; }

  void OnWrite(SimLine& line, const uint8_t* data, size_t count,
               const LineSettings& host_settings) override;
  void Produce(SimLine& line, uint64_t until_us) override;

 private:
  void Transmit(SimLine& line, uint64_t heard_us, const Transmission& t);
  // Stops the endless stream once the program has closed the port.
  void StopGarbageIfClosed(const SimLine& line);

  ReaderEmulator own_;
  ReaderEmulator& reader_;
  uint64_t to_reader_busy_until_us_ = 0;  // last request byte on the wire
  uint64_t to_host_busy_until_us_ = 0;    // last reply byte on the wire
  // The endless stream of a Garbage fault.
  bool garbage_ = false;
  uint8_t garbage_byte_ = 'Z';
  unsigned garbage_byte_time_us_ = 0;
  uint64_t garbage_next_us_ = 0;   // when the last produced byte ended
  uint64_t garbage_first_us_ = 0;  // when its first byte arrived
  int garbage_close_count_ = 0;    // the port's close count when it began
};

}  // namespace tolvex::emu

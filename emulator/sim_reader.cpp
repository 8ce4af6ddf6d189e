/*
 * Runs a ReaderEmulator on a simulated line in virtual time. OnWrite queues the program's bytes on
 * the wire and hands them to the reader once they have arrived. Transmit schedules each reply byte
 * after the reader's delay and after any earlier reply. A Garbage fault leaves Produce sending one
 * byte per byte time until the port is closed or reopened.
 */
#include "emulator/sim_reader.h"

#include <algorithm>
#include <optional>

namespace tolvex::emu {

void SimReader::OnWrite(SimLine& line, const uint8_t* data, size_t count,
                        const LineSettings& host_settings) {
  StopGarbageIfClosed(line);
  // A write queues behind the bytes still on the wire; the reader hears the
  // chunk when its last byte has arrived.
  const uint64_t start = std::max(line.World().NowUs(), to_reader_busy_until_us_);
  // For example, 10 bytes at 520 us each, starting at 1000 us, are heard at 6200 us.
  const uint64_t heard_us = start + uint64_t(count) * host_settings.ByteTimeUs();
  to_reader_busy_until_us_ = heard_us;
  // A babbling reader is deaf until the port closes.
  if (garbage_) return;
  for (const Transmission& t : reader_.Hear(data, count, host_settings, heard_us))
    Transmit(line, heard_us, t);
}

void SimReader::Transmit(SimLine& line, uint64_t heard_us, const Transmission& t) {
  uint64_t at = std::max(heard_us + reader_.processing_delay_us, to_host_busy_until_us_);
  std::optional<uint64_t> first;  // when the reply's first byte arrived
  for (const Transmission::Piece& piece : t.pieces) {
    at += piece.gap_us;
    for (char c : piece.bytes) {
      at += t.byte_time_us;
      if (!first) first = at;
      line.Deliver(AdapterHandOverUs(at, *first, adapter_latency_us), uint8_t(c));
    }
  }
  to_host_busy_until_us_ = at;
  if (t.endless_garbage && t.byte_time_us > 0) {
    garbage_ = true;
    garbage_byte_ = t.garbage_byte;
    garbage_byte_time_us_ = t.byte_time_us;
    garbage_next_us_ = at;
    garbage_first_us_ = at + t.byte_time_us;
    garbage_close_count_ = line.CloseCount();
  }
  if (t.vanish) line.Vanish();
}

void SimReader::Produce(SimLine& line, uint64_t until_us) {
  StopGarbageIfClosed(line);
  if (!garbage_) return;
  // Produces only bytes that have fully ended by until_us; a byte still in progress waits for a
  // later call.
  while (garbage_next_us_ + garbage_byte_time_us_ <= until_us) {
    garbage_next_us_ += garbage_byte_time_us_;
    line.Deliver(AdapterHandOverUs(garbage_next_us_, garbage_first_us_, adapter_latency_us),
                 garbage_byte_);
  }
  to_host_busy_until_us_ = std::max(to_host_busy_until_us_, garbage_next_us_);
}

void SimReader::StopGarbageIfClosed(const SimLine& line) {
  // A different close count means the port was reopened after the stream began, and that also
  // stops the stream.
  if (garbage_ && (!line.IsOpen() || line.CloseCount() != garbage_close_count_)) garbage_ = false;
}

}  // namespace tolvex::emu

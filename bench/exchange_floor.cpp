#include "bench/exchange_floor.h"

#include <algorithm>
#include <cmath>

#include "bench/bench_report.h"

namespace tolvex::bench {
namespace {

// The link pauses after each write of a request frame: 09h, the command
// block, the two checksum characters and 0Dh.
constexpr double kBlockPauseUs = 5000, kBytePauseUs = 1000;
constexpr size_t kBlockWrite = 1;
// The emulator's shortest sleep between two writes of a reply.
constexpr double kEmulatorWriteGapUs = 1000;

double PauseAfter(size_t write) {
  return write == kBlockWrite ? kBlockPauseUs : kBytePauseUs;
}

double Us(ExchangeRecord::Time from, ExchangeRecord::Time to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// When the emulator has heard the whole request, for writes made at the
// given offsets: a write that comes while earlier bytes are still on the
// wire queues behind them.
double HeardUs(const ExchangeRecord& exchange, const LineModel& line,
               const std::vector<double>& written_at_us) {
  double heard = 0;
  for (size_t i = 0; i < exchange.writes.size(); ++i)
    heard = std::max(written_at_us[i], heard) + exchange.writes[i] * line.byte_time_us;
  return heard;
}

// When reply byte k (1-based) reaches the program, from the CR heard.
double ByteInUs(int k, const LineModel& line) {
  const double wire = line.processing_delay_us + k * line.byte_time_us;
  if (line.adapter_latency_us <= 0 || k < 1) return wire;
  const double first = line.processing_delay_us + line.byte_time_us;
  const double periods = std::floor((wire - first) / line.adapter_latency_us) + 1;
  return first + periods * line.adapter_latency_us;
}

double ReplyUs(const ExchangeRecord& exchange, const LineModel& line) {
  return ByteInUs(exchange.reply_bytes, line);
}

std::string Joined(const std::vector<int>& values, const char* separator) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += separator;
    text += std::to_string(values[i]);
  }
  return text;
}

}  // namespace

ExchangeFloor FloorOf(const ExchangeRecord& exchange, const LineModel& line) {
  ExchangeFloor f;
  std::vector<double> nominal;
  for (size_t i = 0; i < exchange.writes.size(); ++i) {
    nominal.push_back(f.pauses_us);
    f.pauses_us += PauseAfter(i);
  }
  f.heard_us = HeardUs(exchange, line, nominal);
  f.reply_end_us = f.heard_us + ReplyUs(exchange, line);
  f.floor_us = std::max(f.pauses_us, f.reply_end_us);
  return f;
}

Lateness LatenessOf(const ExchangeRecord& exchange, const LineModel& line,
                    ExchangeRecord::Time start, ExchangeRecord::Time end) {
  Lateness l;
  if (exchange.write_times.empty() || exchange.reply_bytes == 0) return l;
  const ExchangeFloor f = FloorOf(exchange, line);
  const size_t last = exchange.write_times.size() - 1;
  l.writes_us = Us(start, exchange.write_times[last]) - (f.pauses_us - PauseAfter(last));
  std::vector<double> actual;
  for (const auto& t : exchange.write_times) actual.push_back(Us(start, t));
  const double owed_us = HeardUs(exchange, line, actual) + ReplyUs(exchange, line);
  l.delivery_us = Us(start, exchange.last_read) - owed_us;
  l.receive_us = Us(exchange.last_read, end);
  return l;
}

double EmulatorBurstDelayUs(const ExchangeRecord& exchange, const LineModel& line) {
  if (exchange.writes.empty() || exchange.reply_bytes == 0) return 0;
  const ExchangeFloor f = FloorOf(exchange, line);
  // The emulator last woke when the CR came, and first sleeps until the
  // first reply byte is due.
  const double cr_written = f.pauses_us - PauseAfter(exchange.writes.size() - 1);
  const auto due = [&](int k) { return f.heard_us + ByteInUs(k, line); };
  double wake = std::max(due(1), cr_written + kEmulatorWriteGapUs);
  for (int next = 1;;) {
    while (next <= exchange.reply_bytes && due(next) <= wake) ++next;
    if (next > exchange.reply_bytes) return wake - due(exchange.reply_bytes);
    wake = std::max(due(next), wake + kEmulatorWriteGapUs);
  }
}

std::string Explain(const ExchangeRecord& exchange, const LineModel& line) {
  const ExchangeFloor f = FloorOf(exchange, line);
  std::vector<int> pauses;
  for (size_t i = 0; i < exchange.writes.size(); ++i) pauses.push_back(int(PauseAfter(i) / 1000));
  // A template block is shown by its length only.
  constexpr size_t kShown = 11;
  std::string command = exchange.command.substr(0, kShown);
  if (exchange.command.size() > kShown)
    command += "+" + std::to_string(exchange.command.size() - kShown) + " chars";
  return command + ": writes " + Joined(exchange.writes, "+") + " bytes with pauses " +
         Joined(pauses, "+") + " ms; CR heard at " + Ms(f.heard_us, 3) + " (byte " +
         Fixed(line.byte_time_us, 0) + " us); +" + Ms(line.processing_delay_us, 3) +
         " processing; +" + std::to_string(exchange.reply_bytes) +
         " reply bytes = " + Ms(exchange.reply_bytes * line.byte_time_us, 3) +
         (line.adapter_latency_us > 0
              ? " (handed over in " + Ms(line.adapter_latency_us, 0) + " bursts)"
              : std::string()) +
         " -> last byte at " + Ms(f.reply_end_us, 3) + "; floor max(" + Ms(f.pauses_us, 0) +
         " pauses, " + Ms(f.reply_end_us, 3) + ") = " + Ms(f.floor_us, 3);
}

}  // namespace tolvex::bench

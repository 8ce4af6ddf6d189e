#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/frame_exchange.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace tolvex {

// One packet as it crossed the line: a request, or a reply fragment (the
// bytes read between two reads that found none, as an adapter hands them
// over).
struct WirePacket {
  bool outbound = false;  // written by this program
  uint64_t at_us = 0;     // clock reading at its first byte
  std::string bytes;
};

// One exchange on one port: the request, the reply's fragments and the
// verdict, judged from the bytes alone so that every program that talks to
// the reader gets the same trace.
struct WireExchange {
  std::string port;      // "COM3", or a device path
  std::string settings;  // the line settings the port was opened with
  std::vector<WirePacket> packets;
  std::string verdict;  // e.g. "accepted, reply in 12 ms of 200 ms"
  bool accepted = false;
};

// The verdict of a reply to a request frame, as the frame exchange and the
// command's needed reply length would judge it, with the reply time against
// its limit.
std::string JudgeReply(const std::string& request_frame, const std::string& reply,
                       uint32_t reply_ms, bool* accepted = nullptr,
                       uint32_t limit_ms = FrameExchange::kReplyLimitMs);

// Where finished exchanges go. Calls may come from several threads (one per
// port searched at once).
class WireSink {
 public:
  virtual ~WireSink() = default;
  virtual void OnExchange(const WireExchange& exchange) = 0;
};

// Passes ports through and records every byte written and read on them, cut
// into exchanges: an exchange begins with a write after reads (or the first
// write) and ends at the next such write or when the port closes.
class WireTap : public SerialPorts {
 public:
  using Namer = std::function<std::string(int number)>;
  WireTap(SerialPorts& inner, Clock& clock, WireSink& sink, Namer name_of = nullptr);
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;

 private:
  class Port;
  SerialPorts& inner_;
  Clock& clock_;
  WireSink& sink_;
  Namer name_of_;
};

// The last exchanges, kept in memory to be written out when a run fails.
class WireRing : public WireSink {
 public:
  static constexpr size_t kCapacity = 64;
  void OnExchange(const WireExchange& exchange) override;
  std::vector<WireExchange> Exchanges() const;

 private:
  mutable std::mutex mutex_;
  std::deque<WireExchange> ring_;
};

// Hands every exchange to several sinks.
class WireTee : public WireSink {
 public:
  void Add(WireSink* sink) { sinks_.push_back(sink); }
  bool Empty() const { return sinks_.empty(); }
  void OnExchange(const WireExchange& exchange) override {
    for (WireSink* s : sinks_) s->OnExchange(exchange);
  }

 private:
  std::vector<WireSink*> sinks_;
};

}  // namespace tolvex

#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace tolvex::bench {

// What crossed the port in one exchange: the size and start of every write
// of the request frame, and the reply bytes read with the time of the last.
struct ExchangeRecord {
  using Time = std::chrono::steady_clock::time_point;
  std::string command;  // the command block, the request's second write
  std::vector<int> writes;
  std::vector<Time> write_times;
  int reply_bytes = 0;
  Time last_read{};
};

// Passes everything through to the real ports and notes the traffic
// exchange by exchange, so that a run's floor is worked out from the frames
// that really went out and came in. An exchange starts where the frame
// exchange drops stale input, which it does first thing in every exchange.
class PortTap : public SerialPorts {
 public:
  explicit PortTap(SerialPorts& inner) : inner_(inner) {}

  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;

  const std::vector<ExchangeRecord>& Exchanges() const { return exchanges_; }
  void Clear() { exchanges_.clear(); }

 private:
  friend class TappedPort;
  ExchangeRecord& Current();

  SerialPorts& inner_;
  std::vector<ExchangeRecord> exchanges_;
};

}  // namespace tolvex::bench

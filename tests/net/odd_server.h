#pragma once
// A device server of our own on 127.0.0.1, in front of a serial line (the
// emulator's pseudo-terminal): Telnet with the COM port option, relaying
// the line's bytes both ways like ser2net, but with the habits of other
// device servers switched on one by one: answering another value, never
// answering, packing bytes, sending what it had before a purge.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::testing {

struct ServerHabitsToPlay {
  uint32_t answer_rate = 0;     // answers every SET-BAUDRATE with this rate (0: the one asked)
  bool silent_sets = false;     // takes the COM port option, never answers its commands
  int answer_delay_ms = 0;      // answers its commands this late
  bool ignore_binary = false;   // never answers for BINARY (a server of option 44 alone)
  bool broken_sub = false;      // a broken subnegotiation before each piece of line data
  bool stale_on_purge = false;  // on a purge, sends the last reply again before the answer
  size_t pack_bytes = 0;        // line data in pieces of this many bytes ...
  int pack_ms = 0;              // ... this far apart
};

class OddServer {
 public:
  // device: the serial line (a pseudo-terminal's slave), opened per client.
  OddServer(const std::string& device, ServerHabitsToPlay habits);
  ~OddServer();
  OddServer(const OddServer&) = delete;
  OddServer& operator=(const OddServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int Connections() const { return connections_; }
  // Every data byte a client sent for the line, unescaped.
  std::string LineBytes() const;

 private:
  struct Client;
  void Run();
  void FromClient(Client& c, const uint8_t* in, size_t n);
  void OnCommand(Client& c, uint8_t command, const std::vector<uint8_t>& value);
  void ToClient(Client& c, const std::string& bytes);

  std::string device_;
  ServerHabitsToPlay habits_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string line_bytes_;
  std::thread thread_;
};

}  // namespace tolvex::testing

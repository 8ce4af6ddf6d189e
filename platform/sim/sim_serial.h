#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_settings.h"
#include "platform/serial_port.h"
#include "platform/sim/sim_world.h"

namespace tolvex {

class SimLine;

// What sits at the far end of a simulated line: an emulated reader, or a
// test's own scripted peer.
class SimPeer {
 public:
  virtual ~SimPeer() = default;
  // Bytes the program wrote, with the time they were written and the line
  // settings the program's side of the line uses.
  virtual void OnWrite(SimLine& line, const uint8_t* data, size_t count,
                       const LineSettings& host_settings) = 0;
  // Asked before every read: put on the line what is due by until_us.
  virtual void Produce(SimLine& line, uint64_t until_us) {
    (void)line;
    (void)until_us;
  }
};

// One simulated COM port with its cable: absent, held by another program or
// free, with an optional peer on the far end.
class SimLine {
 public:
  enum class State { Absent, Held, Free };

  explicit SimLine(SimWorld& world) : world_(world) {}

  State state = State::Absent;
  SimPeer* peer = nullptr;
  // Writes return only once their bytes have left at the line's speed, as
  // on a real port whose driver drains them; off, a write takes no time.
  bool wire_timed_writes = false;
  // The line's settings are fixed elsewhere, as a raw TCP port's by its
  // server; the notes the program left for the trace on it.
  bool settings_fixed = false;
  std::vector<std::string> notes;

  SimWorld& World() const { return world_; }
  bool IsOpen() const { return open_; }
  // Line settings the program set at its last open (the port's own state
  // when the mode text could not be read).
  const LineSettings& HostSettings() const { return host_settings_; }
  int OpenCount() const { return open_count_; }
  int CloseCount() const { return close_count_; }
  // Every open's mode text, in order.
  const std::vector<std::string>& OpenedWith() const { return opened_with_; }
  // The port disappears, as an unplugged adapter: reads and writes fail,
  // and it cannot be opened again.
  void Vanish();
  bool Vanished() const { return vanished_; }

  // Peer side: a byte arriving at the program's side at at_us.
  void Deliver(uint64_t at_us, uint8_t byte);
  void Deliver(uint64_t at_us, const std::string& bytes, unsigned byte_time_us);
  // When the last delivered byte arrives (0 when none is waiting).
  uint64_t LastArrivalUs() const { return rx_.empty() ? 0 : rx_.back().first; }
  size_t Waiting() const { return rx_.size(); }
  // Everything the program has written since the line was made.
  const std::vector<uint8_t>& Written() const { return written_; }

 private:
  friend class SimSerialPorts;
  friend class SimOpenPort;
  SimWorld& world_;
  bool open_ = false;
  bool vanished_ = false;
  int open_count_ = 0;
  int close_count_ = 0;
  LineSettings host_settings_{9600, 'n', 8, 1};
  std::vector<std::string> opened_with_;
  std::deque<std::pair<uint64_t, uint8_t>> rx_;
  std::vector<uint8_t> written_;
};

// COM1..COM16 of the simulated machine.
class SimSerialPorts : public SerialPorts {
 public:
  explicit SimSerialPorts(SimWorld& world);
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;
  SimLine& Line(int number) { return *lines_.at(size_t(number - 1)); }
  // Makes COM<number> present and free, with peer on its far end.
  SimLine& Attach(int number, SimPeer* peer);
  // Total number of successful opens, over all ports.
  int OpenCount() const;
  // True when no port is open now.
  bool AllClosed() const;

 private:
  SimWorld& world_;
  std::array<std::unique_ptr<SimLine>, 16> lines_;
};

}  // namespace tolvex

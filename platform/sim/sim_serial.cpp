#include "platform/sim/sim_serial.h"

#include <algorithm>

namespace tolvex {

void SimLine::Vanish() {
  vanished_ = true;
  state = State::Absent;
  rx_.clear();
}

void SimLine::Deliver(uint64_t at_us, uint8_t byte) {
  if (vanished_) return;
  // Bytes on one wire arrive in order.
  if (!rx_.empty() && at_us < rx_.back().first) at_us = rx_.back().first;
  rx_.emplace_back(at_us, byte);
}

void SimLine::Deliver(uint64_t at_us, const std::string& bytes, unsigned byte_time_us) {
  for (char c : bytes) {
    at_us += byte_time_us;
    Deliver(at_us, uint8_t(c));
  }
}

// The program's handle on an open simulated port.
class SimOpenPort : public SerialPort {
 public:
  explicit SimOpenPort(SimLine& line) : line_(line) {}
  ~SimOpenPort() override {
    line_.open_ = false;
    ++line_.close_count_;
  }

  int ReadByte(uint8_t& byte) override {
    SimWorld& w = line_.world_;
    const uint64_t limit = w.NowUs() + 1000;
    if (line_.vanished_) {
      w.Advance(1000);
      return 0;
    }
    if (line_.peer) line_.peer->Produce(line_, limit);
    auto& rx = line_.rx_;
    if (!rx.empty() && rx.front().first <= limit) {
      if (rx.front().first > w.NowUs()) w.Advance(rx.front().first - w.NowUs());
      byte = rx.front().second;
      rx.pop_front();
      return 1;
    }
    w.Advance(1000);
    return 0;
  }

  // Virtual time jumps to the next byte's arrival, or to the deadline when
  // none comes by then. The peer is asked for its bytes a millisecond ahead
  // at a time, as the reads ask it: a stream it makes only when asked must
  // not run ahead of what it would have sent by the time the wait ends.
  bool WaitReadable(uint32_t timeout_ms) override {
    SimWorld& w = line_.world_;
    const uint64_t deadline = w.NowUs() + uint64_t(timeout_ms) * 1000;
    const auto& rx = line_.rx_;
    for (uint64_t until = w.NowUs(); !line_.vanished_ && until < deadline;) {
      until = std::min(until + 1000, deadline);
      if (line_.peer) line_.peer->Produce(line_, until);
      if (!rx.empty() && rx.front().first <= until) {
        if (rx.front().first > w.NowUs()) w.Advance(rx.front().first - w.NowUs());
        return true;
      }
    }
    w.Advance(deadline - w.NowUs());
    return false;
  }

  void Write(const uint8_t* data, size_t count) override {
    if (line_.vanished_ || count == 0) return;
    line_.written_.insert(line_.written_.end(), data, data + count);
    if (line_.peer) line_.peer->OnWrite(line_, data, count, line_.host_settings_);
    if (line_.wire_timed_writes)
      line_.world_.Advance(uint64_t(count) * line_.host_settings_.ByteTimeUs());
  }

  bool SettingsFixed() const override { return line_.settings_fixed; }
  void Note(const std::string& text) override { line_.notes.push_back(text); }

  void DiscardInput() override {
    auto& rx = line_.rx_;
    const uint64_t now = line_.world_.NowUs();
    // Everything that has arrived by now goes, also what the peer has not
    // yet put on the line (it makes an endless stream only when asked).
    if (line_.peer && !line_.vanished_) line_.peer->Produce(line_, now);
    while (!rx.empty() && rx.front().first <= now) rx.pop_front();
  }

 private:
  SimLine& line_;
};

SimSerialPorts::SimSerialPorts(SimWorld& world) : world_(world) {
  for (auto& line : lines_) line = std::make_unique<SimLine>(world_);
}

std::unique_ptr<SerialPort> SimSerialPorts::Open(int number, const std::string& settings) {
  if (number < 1 || number > int(lines_.size())) return nullptr;
  SimLine& line = Line(number);
  if (line.state != SimLine::State::Free || line.vanished_ || line.open_) return nullptr;
  line.open_ = true;
  ++line.open_count_;
  line.opened_with_.push_back(settings);
  if (auto parsed = ParseLineSettings(settings)) line.host_settings_ = *parsed;
  return std::make_unique<SimOpenPort>(line);
}

SimLine& SimSerialPorts::Attach(int number, SimPeer* peer) {
  SimLine& line = Line(number);
  line.state = SimLine::State::Free;
  line.peer = peer;
  return line;
}

int SimSerialPorts::OpenCount() const {
  int n = 0;
  for (auto& line : lines_) n += line->open_count_;
  return n;
}

bool SimSerialPorts::AllClosed() const {
  for (auto& line : lines_)
    if (line->open_) return false;
  return true;
}

}  // namespace tolvex

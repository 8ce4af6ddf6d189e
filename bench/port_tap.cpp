/*
 * Wraps each port opened through a PortTap so that its traffic is noted in the tap's exchange
 * records. Writes and reply bytes go into the newest record, and DiscardInput starts a new one, so
 * the records split where each exchange drops stale input.
 */
#include "bench/port_tap.h"

namespace tolvex::bench {

class TappedPort : public SerialPort {
 public:
  TappedPort(std::unique_ptr<SerialPort> inner, PortTap& tap)
      : inner_(std::move(inner)), tap_(tap) {}

  int ReadByte(uint8_t& byte) override {
    const int n = inner_->ReadByte(byte);
    // Only a read that returned one byte is counted or timed; any other result leaves the record
    // as it was.
    if (n == 1) {
      ExchangeRecord& x = tap_.Current();
      ++x.reply_bytes;
      x.last_read = std::chrono::steady_clock::now();
    }
    return n;
  }

  void Write(const uint8_t* data, size_t count) override {
    ExchangeRecord& x = tap_.Current();
    // This is checked before the push below, so a size of one means this is the request's second
    // write, which is kept as the command.
    if (x.writes.size() == 1) x.command.assign(reinterpret_cast<const char*>(data), count);
    x.writes.push_back(int(count));
    x.write_times.push_back(std::chrono::steady_clock::now());
    inner_->Write(data, count);
  }

  bool WaitReadable(uint32_t timeout_ms) override { return inner_->WaitReadable(timeout_ms); }

  void DiscardInput() override {
    // The new record comes before the inner discard, so everything after it belongs to the next
    // exchange.
    tap_.exchanges_.emplace_back();
    inner_->DiscardInput();
  }
  uint32_t ReplyAllowanceMs() const override { return inner_->ReplyAllowanceMs(); }
  uint32_t FrameGapMs() const override { return inner_->FrameGapMs(); }
  bool SettingsFixed() const override { return inner_->SettingsFixed(); }
  void Note(const std::string& text) override { inner_->Note(text); }

 private:
  std::unique_ptr<SerialPort> inner_;
  PortTap& tap_;
};

ExchangeRecord& PortTap::Current() {
  // Traffic that comes before any discard still gets a record to land in.
  if (exchanges_.empty()) exchanges_.emplace_back();
  return exchanges_.back();
}

std::unique_ptr<SerialPort> PortTap::Open(int number, const std::string& settings) {
  auto port = inner_.Open(number, settings);
  if (!port) return nullptr;
  return std::make_unique<TappedPort>(std::move(port), *this);
}

}  // namespace tolvex::bench

/*
 * Builds the wire trace. WireTap wraps each port it opens in a Port that groups written bytes into
 * outbound packets and read bytes into inbound fragments. A Port closes the current exchange at
 * the next write after reading, at a discard, at a note, or when the Port is destroyed. When it
 * closes one, JudgeReply gives it a verdict from the bytes alone and the result goes to the sink.
 * WireRing is a sink that keeps the newest exchanges under a mutex.
 */
#include "link/wire_trace.h"

#include <utility>

#include "link/commands.h"
#include "link/frame_exchange.h"
#include "link/reader_client.h"

namespace tolvex {
namespace {

constexpr char kTab = 0x09, kLf = 0x0A, kCr = 0x0D;

// Commands whose reply must have one length; any other length is refused.
struct NeededLength {
  const std::string& command;
  int length;
};
// These entries hold references to the cmd strings, not copies of them.
const NeededLength kNeededLengths[] = {{cmd::kProbe, cmd::kProbeReplyLength},
                                       {cmd::kTemplateOpen, cmd::kTemplateOpenReplyLength}};

// Example: a frame of TAB, "ABC", two pair characters and CR yields "ABC". Anything not framed by
// TAB and CR yields an empty string.
std::string RequestText(const std::string& frame) {
  if (frame.size() < 4 || frame.front() != kTab || frame.back() != kCr) return "";
  return frame.substr(1, frame.size() - 4);
}

// XORs every byte before the pair, the leading LF included, and compares the result as two hex
// characters with the bytes just before the CR. It is only called on framed replies of at least 4
// bytes.
bool PairMatches(const std::string& reply) {
  const int n = int(reply.size());
  uint8_t x = 0;
  for (int i = 0; i <= n - 4; ++i) x ^= uint8_t(reply[size_t(i)]);
  char pair[2];
  FrameExchange::ByteToHex(x, pair);
  return reply[size_t(n - 3)] == pair[0] && reply[size_t(n - 2)] == pair[1];
}

}  // namespace

std::string JudgeReply(const std::string& request_frame, const std::string& reply,
                       uint32_t reply_ms, bool* accepted, uint32_t limit_ms) {
  const std::string text = RequestText(request_frame);
  const int n = int(reply.size());
  const bool framed = n > 0 && reply.front() == kLf && reply.back() == kCr;
  Verdict verdict = Verdict::NoReply;
  int needed = 0;
  // A framed reply under 4 bytes cannot hold LF, the pair and CR.
  if (framed && n < 4) {
    verdict = Verdict::TooShort;
  } else if (framed) {
    verdict = PairMatches(reply) ? Verdict::Accepted : Verdict::WrongPair;
    // needed is set whenever the length is off for a listed command, but it changes the verdict
    // only when the pair matched.
    for (const NeededLength& l : kNeededLengths)
      if (text == l.command && n != l.length) needed = l.length;
    if (verdict == Verdict::Accepted && needed) verdict = Verdict::WrongLength;
  }
  if (accepted) *accepted = verdict == Verdict::Accepted;
  std::string out = VerdictText(verdict);
  if (verdict == Verdict::WrongLength)
    out += " (" + std::to_string(n) + " bytes, needs " + std::to_string(needed) + ")";
  if (verdict == Verdict::NoReply && n > 0)
    out += " (" + std::to_string(n) + " bytes that made no frame)";
  // Example: "accepted, reply in 35 ms of " followed by limit_ms and " ms". An unframed reply
  // reads "waited" instead.
  out += std::string(framed ? ", reply in " : ", waited ") + std::to_string(reply_ms) + " ms of " +
         std::to_string(limit_ms) + " ms";
  return out;
}

class WireTap::Port : public SerialPort {
 public:
  Port(WireTap& tap, std::unique_ptr<SerialPort> inner, std::string name, std::string settings)
      : tap_(tap), inner_(std::move(inner)) {
    current_.port = std::move(name);
    current_.settings = std::move(settings);
  }
  // Finish runs before the inner port is released, so an exchange still open when the port closes
  // reaches the sink.
  ~Port() override {
    Finish();
    inner_.reset();
  }

  // A new inbound packet starts after any empty read or any outbound packet, so separate runs of
  // bytes become separate fragments. Reads before any packet exists do not mark the exchange as
  // reading.
  int ReadByte(uint8_t& byte) override {
    const int n = inner_->ReadByte(byte);
    const uint64_t now = tap_.clock_.MicrosNow();
    auto& packets = current_.packets;
    if (n == 1) {
      if (!in_fragment_ || packets.empty() || packets.back().outbound)
        packets.push_back({false, now, ""});
      packets.back().bytes += char(byte);
      in_fragment_ = true;
      last_byte_us_ = now;
    } else {
      in_fragment_ = false;
    }
    if (!packets.empty()) {
      reading_ = true;
      last_attempt_us_ = now;
    }
    return n;
  }

  // A wait that finds nothing is a read that found nothing; one that lasted
  // over a read's millisecond before a byte came split the reply there, as
  // empty 1 ms reads would have: the trace's fragments are the same either way.
  bool WaitReadable(uint32_t timeout_ms) override {
    const uint64_t before = tap_.clock_.MicrosNow();
    const bool ready = inner_->WaitReadable(timeout_ms);
    const uint64_t now = tap_.clock_.MicrosNow();
    if (!ready || now - before > 1000) in_fragment_ = false;
    if (!ready && !current_.packets.empty()) {
      reading_ = true;
      last_attempt_us_ = now;
    }
    return ready;
  }

  // The first write after reading closes the previous exchange. Writes that follow each other with
  // no read between are joined into one outbound packet.
  void Write(const uint8_t* data, size_t count) override {
    if (reading_) Finish();
    const uint64_t at = tap_.clock_.MicrosNow();
    auto& packets = current_.packets;
    if (packets.empty() || !packets.back().outbound) packets.push_back({true, at, ""});
    packets.back().bytes.append(reinterpret_cast<const char*>(data), count);
    inner_->Write(data, count);
    last_write_us_ = tap_.clock_.MicrosNow();
  }

  // A discard closes the exchange being read: what comes after it (a late
  // reply that a client drains) is no part of that exchange's verdict.
  void DiscardInput() override {
    if (reading_) Finish();
    inner_->DiscardInput();
  }
  // A port on the network keeps its round trip in the reply limit.
  uint32_t ReplyAllowanceMs() const override { return inner_->ReplyAllowanceMs(); }
  uint32_t FrameGapMs() const override { return inner_->FrameGapMs(); }
  bool SettingsFixed() const override { return inner_->SettingsFixed(); }
  // A note is an exchange of its own: an empty request carrying the text as
  // its verdict, so that the trace shows it where it happened.
  void Note(const std::string& text) override {
    // The pending exchange is closed first, so the note appears after it in the trace.
    Finish();
    WireExchange note;
    note.port = current_.port;
    note.settings = current_.settings;
    note.packets.push_back({true, tap_.clock_.MicrosNow(), ""});
    note.verdict = text;
    tap_.sink_.OnExchange(note);
    inner_->Note(text);
  }

 private:
  // Reply time runs from the last write to the last byte for a frame, or to the last empty read
  // otherwise, and is clamped at 0. The port name and settings stay in current_ for the next
  // exchange.
  void Finish() {
    auto& packets = current_.packets;
    if (!packets.empty()) {
      std::string request, reply;
      for (const WirePacket& p : packets) (p.outbound ? request : reply) += p.bytes;
      const bool framed = !reply.empty() && reply.front() == kLf && reply.back() == kCr;
      const uint64_t end = framed ? last_byte_us_ : last_attempt_us_;
      const uint32_t ms = end > last_write_us_ ? uint32_t((end - last_write_us_) / 1000) : 0;
      current_.verdict = JudgeReply(request, reply, ms, &current_.accepted,
                                    FrameExchange::kReplyLimitMs + inner_->ReplyAllowanceMs());
      if (request.empty()) current_.verdict = "bytes without a request";
      tap_.sink_.OnExchange(current_);
      packets.clear();
    }
    reading_ = in_fragment_ = false;
  }

  WireTap& tap_;
  std::unique_ptr<SerialPort> inner_;
  WireExchange current_;
  bool reading_ = false, in_fragment_ = false;
  uint64_t last_write_us_ = 0, last_byte_us_ = 0, last_attempt_us_ = 0;
};

// Without a namer, port 3 is named "COM3".
WireTap::WireTap(SerialPorts& inner, Clock& clock, WireSink& sink, Namer name_of)
    : inner_(inner), clock_(clock), sink_(sink), name_of_(std::move(name_of)) {
  if (!name_of_) name_of_ = [](int n) { return "COM" + std::to_string(n); };
}

std::unique_ptr<SerialPort> WireTap::Open(int number, const std::string& settings) {
  auto port = inner_.Open(number, settings);
  if (!port) return nullptr;
  return std::make_unique<Port>(*this, std::move(port), name_of_(number), settings);
}

// At capacity the oldest exchange is dropped before the new one is added.
void WireRing::OnExchange(const WireExchange& exchange) {
  std::lock_guard lock(mutex_);
  if (ring_.size() == kCapacity) ring_.pop_front();
  ring_.push_back(exchange);
}

// The copy is taken under the lock, so the caller gets a consistent snapshot while other threads
// keep adding.
std::vector<WireExchange> WireRing::Exchanges() const {
  std::lock_guard lock(mutex_);
  return {ring_.begin(), ring_.end()};
}

}  // namespace tolvex

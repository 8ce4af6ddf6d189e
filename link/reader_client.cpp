/*
 * Wraps a ComLink and its FrameExchange behind typed reader operations, all of which funnel into
 * Exchange. Exchange sends one command, tallies the outcome in activity_, drains a late reply
 * after a failure (except while searching), and hands an ExchangeReport with its verdict to
 * on_exchange. A Tap sits between the link and the real ports: it stamps the times of writes and
 * reads and counts received bytes, so each report can give reply time and length. Attempts adds a
 * two-try frame around a body (pause, opening exchange, pause, body), while ReadRecord and
 * WriteRecord retry without those pauses and Search probes each port and settings pair.
 */
#include "link/reader_client.h"

#include <algorithm>
#include <cstdio>

#include "link/commands.h"
#include "link/hex_fields.h"

namespace tolvex {

// Maps each of the five named verdicts to its trace text; the final empty return is reached only
// for a value outside them.
const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Accepted:
      return "accepted";
    case Verdict::WrongPair:
      return "wrong pair";
    case Verdict::TooShort:
      return "too short";
    case Verdict::NoReply:
      return "no reply";
    case Verdict::WrongLength:
      return "wrong length for the command";
  }
  return "";
}

// Passes the port through and notes when the request's last byte was
// written and when the last reply byte was read, so that the trace can say
// how long the reply took.
class ReaderClient::Tap : public SerialPorts {
 public:
  // Exchange resets bytes_read before each exchange, but the two timestamps are never reset: they
  // keep the last write and read seen on any port opened through this tap.
  Tap(SerialPorts& inner, Clock& clock) : inner_(inner), clock_(clock) {}

  // Only a port the inner factory actually opened gets wrapped, so a failed open still reaches
  // ComLink as nullptr.
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override {
    auto port = inner_.Open(number, settings);
    if (!port) return nullptr;
    return std::make_unique<Port>(*this, std::move(port));
  }

  uint32_t last_write_ms = 0;
  uint32_t last_read_ms = 0;
  int bytes_read = 0;  // the frame exchange's buffer wraps; this count does not

 private:
  class Port : public SerialPort {
   public:
    Port(Tap& tap, std::unique_ptr<SerialPort> inner) : tap_(tap), inner_(std::move(inner)) {}
    // Only a read that returns one byte stamps the time and counts; an empty read leaves both as
    // they were, so last_read_ms stays the time of the last real byte.
    int ReadByte(uint8_t& byte) override {
      const int n = inner_->ReadByte(byte);
      if (n == 1) {
        tap_.last_read_ms = tap_.clock_.Now();
        ++tap_.bytes_read;
      }
      return n;
    }
    // The stamp is taken after the inner write returns, so reply times are measured from when the
    // write call came back.
    void Write(const uint8_t* data, size_t count) override {
      inner_->Write(data, count);
      tap_.last_write_ms = tap_.clock_.Now();
    }
    bool WaitReadable(uint32_t timeout_ms) override { return inner_->WaitReadable(timeout_ms); }
    void DiscardInput() override { inner_->DiscardInput(); }
    uint32_t ReplyAllowanceMs() const override { return inner_->ReplyAllowanceMs(); }
    uint32_t FrameGapMs() const override { return inner_->FrameGapMs(); }
    bool SettingsFixed() const override { return inner_->SettingsFixed(); }
    void Note(const std::string& text) override { inner_->Note(text); }

   private:
    Tap& tap_;
    std::unique_ptr<SerialPort> inner_;
  };

  SerialPorts& inner_;
  Clock& clock_;
};

// tap_ is declared before link_, so the Tap exists when link_ is given *tap_, and exchange_ is
// built on the finished link_.
ReaderClient::ReaderClient(SerialPorts& ports, Clock& clock, MessagePump& pump, LineWait wait)
    : tap_(std::make_unique<Tap>(ports, clock)),
      clock_(clock),
      link_(*tap_, clock),
      exchange_(link_, clock, pump, wait) {}

// Close does nothing when no port is open. link_ is destroyed before tap_, so the Tap outlives any
// port the link still holds.
ReaderClient::~ReaderClient() {
  Close();
}

// Zero-pads to six digits: 7 gives "000007" and 1000 gives "001000". The 16-byte buffer holds any
// int.
std::string ReaderClient::FingerText(int finger) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", finger);
  return text;
}

// port_ and settings_ change only on success, so after a failed open they still name the last port
// that opened.
bool ReaderClient::Open(int port, const std::string& settings) {
  if (!link_.OpenComPort(port, settings)) return false;
  port_ = port;
  settings_ = settings;
  return true;
}

void ReaderClient::Close() {
  if (link_.IsOpen()) link_.CloseComPort();
}

// Returns nothing when no port is open. Otherwise it collects every byte that arrives until
// kQuietMs pass without one, or until kQuietMaxMs have gone by in total.
std::string ReaderClient::DrainUntilQuiet() {
  std::string dropped;
  SerialPort* port = link_.hComPort();
  if (!port) return dropped;
  // The exchange is over: a tap on the port ends it here, and what still
  // comes is shown apart from it.
  port->DiscardInput();
  const uint32_t start = clock_.Now();
  uint32_t quiet_since = start;
  // Only LineWait::UntilReadable blocks in WaitReadable. In any other mode ReadByte is polled
  // directly, and the loop runs on the clock alone.
  const bool waits = exchange_.Waiting() == LineWait::UntilReadable;
  for (;;) {
    const uint32_t now = clock_.Now();
    // The hard cap holds even while bytes keep coming, so a line that keeps talking cannot hold
    // the client longer than kQuietMaxMs.
    if (now - start >= kQuietMaxMs) break;
    uint8_t b = 0;
    // Waiting: up to whichever ends the drain first, the quiet time or the cap.
    const uint32_t left = kQuietMs - std::min(now - quiet_since, kQuietMs);
    // Example: 450 ms into the drain, with the last byte at 440 ms, the quiet time left is 90 and
    // the cap left is 50, so the wait is 50 ms. The floor of 1 keeps a zero wait from becoming a
    // bare poll.
    const uint32_t wait_ms = std::max(std::min(left, kQuietMaxMs - (now - start)), 1u);
    if ((!waits || port->WaitReadable(wait_ms)) && port->ReadByte(b) == 1) {
      dropped.push_back(char(b));
      quiet_since = clock_.Now();
    } else if (clock_.Now() - quiet_since >= kQuietMs) {
      break;
    }
  }
  // Clears whatever arrived between the last read and now, so the next request starts on an empty
  // input buffer.
  port->DiscardInput();
  return dropped;
}

// bytes_read is zeroed first, so `received` counts only this exchange's bytes. A required_length
// of 0 accepts any RxCount.
bool ReaderClient::Exchange(const std::string& text, int required_length) {
  const uint32_t started = clock_.Now();
  tap_->bytes_read = 0;
  const bool ok = exchange_.SendCommand(text);
  const uint32_t ended = clock_.Now();
  const bool length_ok = required_length == 0 || exchange_.RxCount == required_length;
  const int received = tap_->bytes_read;
  const uint32_t last_read = tap_->last_read_ms;
  ++activity_.exchanges;
  if (received > 0) ++activity_.answered;
  if (ok && length_ok) ++activity_.accepted;
  // A reply that missed its time may still be on its way.
  const std::string dropped = ok || searching_ ? std::string() : DrainUntilQuiet();
  if (!dropped.empty()) ++activity_.answered;
  if (on_exchange) {
    ExchangeReport r;
    r.started_ms = started;
    r.command = text;
    // FrameChecksum of the command text, written as two hex characters.
    char pair[2];
    FrameExchange::ByteToHex(FrameExchange::FrameChecksum(
                                 reinterpret_cast<const uint8_t*>(text.data()), int(text.size())),
                             pair);
    r.pair.assign(pair, 2);
    // length comes from the tap's count and not RxCount, because RxCount follows the buffer, which
    // wraps.
    r.length = received;
    r.required = required_length;
    const int n = exchange_.RxCount;
    // A frame has LF first and CR last, whatever lies between.
    const bool framed =
        n > 0 && exchange_.RxBuffer[0] == 0x0A && exchange_.RxBuffer[size_t(n - 1)] == 0x0D;
    r.reply.assign(reinterpret_cast<const char*>(exchange_.RxBuffer.data()), size_t(n));
    // ok means the link accepted the frame, and only the length can still refuse it. Otherwise a
    // frame under 4 bytes has no room for LF, pair and CR and is TooShort (for example LF CR,
    // n=2); a longer frame failed on its pair. Anything unframed counts as no reply.
    if (ok)
      r.verdict = length_ok ? Verdict::Accepted : Verdict::WrongLength;
    else if (framed)
      r.verdict = n < 4 ? Verdict::TooShort : Verdict::WrongPair;
    else
      r.verdict = Verdict::NoReply;
    // For a frame, the reply time ends at its last byte; otherwise it ends when the exchange gave
    // up. Unsigned subtraction keeps this right across a clock wrap.
    const uint32_t end = framed ? last_read : ended;
    r.reply_ms = end - tap_->last_write_ms;
    r.discarded = dropped;
    r.discarded_length = int(dropped.size());
    const SerialPort* port = link_.hComPort();
    // The limit reported is the frame limit plus any allowance the open port adds; it is just the
    // base limit when no port is open.
    r.limit_ms = FrameExchange::kReplyLimitMs + (port ? port->ReplyAllowanceMs() : 0);
    on_exchange(r);
  }
  return ok && length_ok;
}

// Each probe, including the first, comes after kFramePauseMs.
std::optional<ProbeReply> ReaderClient::ProbeTwice() {
  for (int i = 0; i < kAttempts; ++i) {
    clock_.Sleep(kFramePauseMs);
    if (auto p = Probe()) return p;
  }
  return std::nullopt;
}

std::optional<ProbeReply> ReaderClient::Probe() {
  if (!Exchange(cmd::kProbe, cmd::kProbeReplyLength)) return std::nullopt;
  return ProbeReply{cmd::AddressField(LastReply()), cmd::SerialField(LastReply())};
}

bool ReaderClient::OpenTemplate() {
  return Exchange(cmd::kTemplateOpen, cmd::kTemplateOpenReplyLength);
}

std::optional<std::string> ReaderClient::ReadVersion() {
  if (!Exchange(cmd::kReadVersion)) return std::nullopt;
  return cmd::VersionField(LastReply());
}

std::optional<std::string> ReaderClient::ReadModeDigits() {
  if (!Exchange(cmd::kReadMode)) return std::nullopt;
  const std::string& r = LastReply();
  return cmd::ModeDigit(r, 0) + cmd::ModeDigit(r, 1) + cmd::ModeDigit(r, 2);
}

// EndSearch clears searching_ on every return path, so Exchange goes back to draining after
// failures once the search ends.
ReaderClient::SearchResult ReaderClient::Search(const std::vector<int>& ports,
                                                const std::vector<int>& settings_indexes,
                                                const std::function<bool()>& stop) {
  SearchResult result;
  searching_ = true;
  struct EndSearch {
    bool& flag;
    ~EndSearch() { flag = false; }
  } end_search{searching_};
  for (int port : ports) {
    for (int index : settings_indexes) {
      // A port that cannot be opened costs no probe, and its other settings
      // are not tried.
      if (!Open(port, cmd::kSettingsTable[size_t(index)])) break;
      result.any_opened = true;
      bool stopped = false;
      // stop is asked before each probe. A stop closes the port and returns at once, with found
      // still empty.
      for (int t = 0; t < kSearchProbes && !result.found && !stopped; ++t) {
        stopped = stop && stop();
        if (stopped) break;
        if (auto probe = Probe()) result.found = FoundReader{port, index, *probe};
      }
      Close();
      // The port is always closed before returning, even when a reader was found; the caller
      // reopens it with the found settings.
      if (result.found || stopped) return result;
    }
  }
  return result;
}

// A failed opening skips the body but still uses up an attempt. A failed body repeats the whole
// frame, opening included. bodies counts only the bodies that were run.
bool ReaderClient::Attempts(bool template_opening, const std::function<bool()>& body) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    clock_.Sleep(kFramePauseMs);
    const bool opened = template_opening ? OpenTemplate() : Probe().has_value();
    if (!opened) continue;
    clock_.Sleep(kFramePauseMs);
    ++activity_.bodies;
    if (body()) return true;
  }
  return false;
}

// %02d pads the number: 5 gives "05". The body reads the serial from LastReply, which at that
// point holds the probe reply of Attempts' opening, so the body must run right after that probe.
bool ReaderClient::SetReaderId(int reader_id) {
  char id[8];
  std::snprintf(id, sizeof id, "%02d", reader_id);
  return Attempts(false,
                  [&] { return Exchange(cmd::SetReaderId(cmd::SerialField(LastReply()), id)); });
}

bool ReaderClient::SetBaudRate(int settings_index) {
  return Attempts(false, [&] { return Exchange(cmd::SetBaudRate(settings_index)); });
}

// mode_read becomes true once the three digits have been read and are usable in some attempt, and
// it stays true. That is what tells NotTaken apart from ModeNotRead.
ReaderClient::SetModeResult ReaderClient::SetMode(std::optional<int> mode,
                                                  std::optional<int> wiegand,
                                                  std::optional<int> rs485) {
  bool mode_read = false;
  const bool done = Attempts(false, [&] {
    const auto present = ReadModeDigits();
    if (!present || present->size() != 3) return false;
    // A given value is used unchecked. A kept position must hold '0' to '9', or the body fails.
    // Example: present "012" with mode 3 sends 3, 1, 2.
    const auto digit = [&](std::optional<int> given, size_t i) -> std::optional<int> {
      if (given) return given;
      const char c = (*present)[i];
      if (c < '0' || c > '9') return std::nullopt;
      return c - '0';
    };
    const auto m = digit(mode, 0), w = digit(wiegand, 1), r = digit(rs485, 2);
    if (!m || !w || !r) return false;
    mode_read = true;
    return Exchange(cmd::SetMode(*m, *w, *r));
  });
  if (done) return SetModeResult::Done;
  return mode_read ? SetModeResult::NotTaken : SetModeResult::ModeNotRead;
}

// The serial again comes from the opening probe's reply. The reader ID "01" is sent first, then
// mode, reset and baud rate, each after a pause. Any refusal fails the body, so the next attempt
// restarts the sequence from a new probe.
bool ReaderClient::FactoryDefaults() {
  return Attempts(false, [&] {
    const std::string serial = cmd::SerialField(LastReply());
    if (!Exchange(cmd::SetReaderId(serial, "01"))) return false;
    for (const std::string& text : {cmd::SetMode(0, 0, 1), cmd::kFactoryReset,
                                    cmd::SetBaudRate(cmd::kDefaultSettingsIndex)}) {
      clock_.Sleep(kFramePauseMs);
      if (!Exchange(text)) return false;
    }
    return true;
  });
}

bool ReaderClient::AddFinger(int finger) {
  return Attempts(false, [&] { return Exchange(cmd::AddFinger(FingerText(finger))); });
}

bool ReaderClient::DeleteFinger(int finger) {
  return Attempts(false, [&] { return Exchange(cmd::DeleteFinger(FingerText(finger))); });
}

std::optional<std::string> ReaderClient::ReadFingerIdOnce(int finger) {
  if (!Exchange(cmd::ReadFingerId(FingerText(finger)))) return std::nullopt;
  // The reader sends the byte pairs reversed.
  return ReverseHexBytes(cmd::FingerIdField(LastReply()));
}

// id is reassigned by every body that runs, so the value returned is the one from the last body.
std::optional<std::string> ReaderClient::GetFingerId(int finger) {
  std::optional<std::string> id;
  Attempts(false, [&] { return (id = ReadFingerIdOnce(finger)).has_value(); });
  return id;
}

bool ReaderClient::SetFingerId(int finger, const std::string& finger_id) {
  return Attempts(false,
                  [&] { return Exchange(cmd::WriteFingerId(FingerText(finger), finger_id)); });
}

// The reply to block 0 is not kept; blocks 1 to 3 are stored at indexes 0 to 2. If any block
// fails, the function returns before the close command is sent.
std::optional<TemplateBlocks> ReaderClient::ReadBlocks(int finger) {
  const std::string n = FingerText(finger);
  if (!Exchange(cmd::ReadTemplateBlock(n, 0))) return std::nullopt;
  clock_.Sleep(kAfterHeaderMs);
  TemplateBlocks blocks;
  for (int block = 1; block <= 3; ++block) {
    if (!Exchange(cmd::ReadTemplateBlock(n, block))) return std::nullopt;
    blocks[size_t(block - 1)] = cmd::TemplateBlockField(LastReply());
    clock_.Sleep(kAfterBlockMs);
  }
  Exchange(cmd::kTemplateClose);  // the read is complete; its answer is not needed
  return blocks;
}

// Stops at the first refused block without sending the close command.
bool ReaderClient::WriteBlocks(int finger, const TemplateBlocks& blocks) {
  const std::string n = FingerText(finger);
  for (int block = 1; block <= 3; ++block) {
    if (!Exchange(cmd::WriteTemplateBlock(n, block, blocks[size_t(block - 1)]))) return false;
    clock_.Sleep(kAfterBlockMs);
  }
  Exchange(cmd::kTemplateClose);  // the write is complete; its answer is not needed
  return true;
}

// Opens with the template command instead of a probe; ReadBlocks then runs inside that opened
// template.
std::optional<TemplateBlocks> ReaderClient::ReadTemplate(int finger) {
  std::optional<TemplateBlocks> blocks;
  Attempts(true, [&] { return (blocks = ReadBlocks(finger)).has_value(); });
  return blocks;
}

bool ReaderClient::WriteTemplate(int finger, const TemplateBlocks& blocks) {
  return Attempts(true, [&] { return WriteBlocks(finger, blocks); });
}

// The mode is read only after a version was read; if the mode read fails, mode_digits stays empty.
ReaderClient::Info ReaderClient::ReadInfo() {
  Info info;
  for (int t = 0; t < 2 && !info.version; ++t) {
    clock_.Sleep(kInfoPauseMs);
    info.version = ReadVersion();
  }
  if (!info.version) return info;
  clock_.Sleep(kInfoPauseMs);
  info.mode_digits = ReadModeDigits();
  return info;
}

// Each attempt reads the finger ID before opening the template and reading its blocks. A failure
// at any step, or a record that accept refuses, moves on to the next attempt.
std::optional<FingerRecord> ReaderClient::ReadRecord(
    int finger, const std::function<bool(const FingerRecord&)>& accept) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto id = ReadFingerIdOnce(finger);
    if (!id || !OpenTemplate()) continue;
    auto blocks = ReadBlocks(finger);
    if (!blocks) continue;
    FingerRecord record{finger, *id, *blocks};
    if (!accept || accept(record)) return record;
  }
  return std::nullopt;
}

// Blocks are written before the finger ID. Success needs the ID write to be accepted; a refused ID
// repeats the template write too.
bool ReaderClient::WriteRecord(const FingerRecord& record) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!OpenTemplate() || !WriteBlocks(record.number, record.blocks)) continue;
    if (Exchange(cmd::WriteFingerId(FingerText(record.number), record.finger_id))) return true;
  }
  return false;
}

}  // namespace tolvex

#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/com_link.h"
#include "link/frame_exchange.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/serial_port.h"

namespace tolvex {

// How one exchange ended, as the trace names it.
enum class Verdict { Accepted, WrongPair, TooShort, NoReply, WrongLength };
const char* VerdictText(Verdict verdict);

// One exchange as it crossed the line, for the trace.
struct ExchangeReport {
  uint32_t started_ms = 0;  // clock reading when the request began
  std::string command;
  std::string pair;   // the request's checksum pair
  std::string reply;  // the bytes received: a frame, part of one, or nothing
  int length = 0;     // how many bytes were received (a reply's length), all of a flood
  // Bytes that came late, after the exchange had given up, and were
  // dropped once the line fell quiet; empty when nothing came.
  std::string discarded;
  int discarded_length = 0;
  int required = 0;  // the length the command needs, 0 when any will do
  Verdict verdict = Verdict::NoReply;
  uint32_t reply_ms = 0;  // from the end of the request to the end of the wait
  uint32_t limit_ms = 0;  // the reply limit, with a network port's allowance
};

struct ProbeReply {
  std::string address;  // two decimal digits, as the reader sent them
  std::string serial;   // 8 characters
};

// Where a search found a reader.
struct FoundReader {
  int port = 0;
  int settings_index = 0;
  ProbeReply probe;
};

using TemplateBlocks = std::array<std::string, 3>;

// What a backup keeps of one finger number.
struct FingerRecord {
  int number = 0;
  std::string finger_id;  // 16 hex characters in the operator's order
  TemplateBlocks blocks;
  bool operator==(const FingerRecord&) const = default;
};

// Typed commands and parsed replies over one port, for programs other than
// the window. Every exchange goes through the link's frame exchange, and the
// operations keep the window's pauses and its two attempts.
class ReaderClient {
 public:
  static constexpr int kAttempts = 2;
  static constexpr uint32_t kFramePauseMs = 100;  // before the opening, and before the body
  static constexpr uint32_t kInfoPauseMs = 100;   // before each of version and mode
  static constexpr uint32_t kAfterHeaderMs = 50;  // after block "0" of a template read
  static constexpr uint32_t kAfterBlockMs = 10;   // after each template block
  static constexpr int kSearchProbes = 2;
  static constexpr int kFirstFinger = 1, kLastFinger = 1000;
  // After an exchange without a good reply, the line must be quiet this long
  // before the next request goes out, and the wait ends after kQuietMaxMs
  // whatever comes: a late reply is dropped instead of being taken for the
  // next command's. The wait starts when the exchange gives up, just over
  // the 200 ms limit, so a reply up to about 300 ms late is caught.
  static constexpr uint32_t kQuietMs = 100;
  static constexpr uint32_t kQuietMaxMs = 500;

  // What came back over a stretch of exchanges (since ResetActivity): a
  // command that failed without any byte from the line met no reader.
  struct Activity {
    int exchanges = 0;
    int answered = 0;  // exchanges that received at least one byte
    int accepted = 0;
    int bodies = 0;  // frames whose operation commands were sent (after their opening)
  };
  const Activity& GetActivity() const { return activity_; }
  void ResetActivity() { activity_ = {}; }

  // The client has no window to serve while it waits, so by default it
  // waits on the port (see LineWait); Steps is the window's way.
  ReaderClient(SerialPorts& ports, Clock& clock, MessagePump& pump,
               LineWait wait = LineWait::UntilReadable);
  ~ReaderClient();
  ReaderClient(const ReaderClient&) = delete;
  ReaderClient& operator=(const ReaderClient&) = delete;

  // Called after every exchange, when set.
  std::function<void(const ExchangeReport&)> on_exchange;

  bool Open(int port, const std::string& settings);
  void Close();
  bool IsOpen() const { return link_.IsOpen(); }
  int OpenPort() const { return port_; }
  const std::string& OpenSettings() const { return settings_; }

  // One exchange on the open port: true when the reply was accepted and,
  // when required_length is not 0, has that length.
  bool Exchange(const std::string& text, int required_length = 0);
  const std::string& LastReply() const { return exchange_.RxText; }
  int LastLength() const { return exchange_.RxCount; }
  const FrameExchange& Frames() const { return exchange_; }

  // Single exchanges.
  std::optional<ProbeReply> Probe();
  // The probe that starts a bulk run, and tells after a failed finger
  // whether the reader is still there: two tries, each after the frame's
  // pause.
  std::optional<ProbeReply> ProbeTwice();
  bool OpenTemplate();
  std::optional<std::string> ReadVersion();
  std::optional<std::string> ReadModeDigits();  // three characters as sent

  // Searches ports in order, each over settings indexes in order, with two
  // probes per pair; the port is closed again afterwards. any_opened tells a
  // reader that did not answer from ports that could not be opened at all.
  struct SearchResult {
    std::optional<FoundReader> found;
    bool any_opened = false;
  };
  // stop, when given, is asked before each probe: true ends the search there.
  SearchResult Search(const std::vector<int>& ports, const std::vector<int>& settings_indexes,
                      const std::function<bool()>& stop = nullptr);

  // The window's frame on the open port: up to two attempts, each a pause,
  // the opening exchange, a pause and the body.
  bool Attempts(bool template_opening, const std::function<bool()>& body);

  // Operations in that frame (the port must be open).
  bool SetReaderId(int reader_id);
  bool SetBaudRate(int settings_index);
  // Reads the present mode digits and sends them with the ones given
  // replaced; nullopt keeps that digit.
  enum class SetModeResult { Done, ModeNotRead, NotTaken };
  SetModeResult SetMode(std::optional<int> mode, std::optional<int> wiegand,
                        std::optional<int> rs485);
  bool FactoryDefaults();
  bool AddFinger(int finger);
  bool DeleteFinger(int finger);
  std::optional<std::string> GetFingerId(int finger);  // operator's order
  bool SetFingerId(int finger, const std::string& finger_id);
  std::optional<TemplateBlocks> ReadTemplate(int finger);
  bool WriteTemplate(int finger, const TemplateBlocks& blocks);

  // Version and mode, each after its pause, as the scan reads them after the
  // probe: two tries of the version, one of the mode.
  struct Info {
    std::optional<std::string> version;
    std::optional<std::string> mode_digits;
  };
  Info ReadInfo();

  // Bulk transfers on a port already opened and probed: no frame pauses,
  // only the template's own, and two attempts per finger.
  // A record that `accept` refuses (a short block, say) counts as a failed
  // attempt.
  std::optional<FingerRecord> ReadRecord(
      int finger, const std::function<bool(const FingerRecord&)>& accept = nullptr);
  bool WriteRecord(const FingerRecord& record);

  static std::string FingerText(int finger);  // "%06d"

 private:
  // Each sequence once, without attempts.
  std::optional<TemplateBlocks> ReadBlocks(int finger);
  bool WriteBlocks(int finger, const TemplateBlocks& blocks);
  std::optional<std::string> ReadFingerIdOnce(int finger);

  // Reads until the line has been quiet for kQuietMs (at most kQuietMaxMs)
  // and returns what came.
  std::string DrainUntilQuiet();

  class Tap;
  Activity activity_;
  // A search sends only probes and closes the port before any other command,
  // so a late reply can only be taken for another probe: it waits for no
  // quiet line (which would add half again to a search of silent ports).
  bool searching_ = false;
  std::unique_ptr<Tap> tap_;
  Clock& clock_;
  ComLink link_;
  FrameExchange exchange_;
  int port_ = 0;
  std::string settings_;
};

}  // namespace tolvex

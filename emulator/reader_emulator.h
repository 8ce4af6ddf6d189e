#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_settings.h"

namespace tolvex::emu {

// What the reader keeps.
struct FingerRecord {
  bool enrolled = false;
  std::string finger_id = std::string(16, '0');  // as the reader stores and sends it
  std::array<std::string, 3> blocks{std::string(256, '0'), std::string(256, '0'),
                                    std::string(256, '0')};
};

struct ReaderState {
  std::string serial = "1234ABCD";   // 8 characters
  int address = 1;                   // 1..99
  std::string version = "03.60-01";  // 8 characters
  int mode = 0, wiegand = 0, rs485 = 1;
  int settings_index = 5;  // index into the settings table: 19200,e,8,1
  std::vector<FingerRecord> records = std::vector<FingerRecord>(1000);
  // Waiting to be reported by "I00F": "K" + key text, or 8 hex characters of a card ID.
  std::deque<std::string> reports;
};

// A fault to inject on purpose, on the exchanges whose command text starts
// with `command` ("" for every command). Every request heard with a good
// pair counts as an exchange. A fault changes only what goes out on the
// line: the command still takes effect, as when a reply is lost.
struct Fault {
  enum class Kind {
    NoReply,      // the request is heard and not answered
    BadChecksum,  // the reply's checksum pair is wrong
    WrongLength,  // the reply body is longer (length_delta > 0) or shorter
    StrayByte,    // one byte (stray_byte) goes out before the reply
    Delay,        // the reply starts delay_ms later than usual (a late reply)
    Split,        // the reply goes out in pieces of split_bytes with gap_ms between
    Garbage,      // instead of the reply, an endless stream of bytes that never frames
    BadDigits,    // address field / mode digits carry non-decimal characters
    Vanish,       // the port disappears instead of answering
  };
  Kind kind = Kind::NoReply;
  std::string command;
  int skip = 0;    // matching exchanges answered normally first ("silent after K")
  int times = -1;  // matching exchanges it then applies to; -1: all later ones
  int length_delta = 1;
  uint8_t stray_byte = 0x55;
  uint32_t delay_ms = 0;
  int split_bytes = 4;
  uint32_t gap_ms = 0;
};

// What the reader puts on the line in answer to one request.
struct Transmission {
  struct Piece {
    uint32_t gap_us;    // quiet time before this piece
    std::string bytes;  // sent back to back
  };
  std::vector<Piece> pieces;
  unsigned byte_time_us = 0;     // pacing, at the line settings the reply goes out at
  bool endless_garbage = false;  // after the pieces, bytes keep coming without end
  bool vanish = false;           // the port disappears
  // The endless stream repeats this byte: never an LF, so no reply frame can
  // start inside it.
  uint8_t garbage_byte = 'Z';
};

// One line of the reader's trace.
struct TraceEntry {
  uint64_t at_us;
  std::string command;      // command text of the request as heard
  bool answered;            // a reply went out (possibly a faulty one)
  bool checksum_ok = true;  // false: the request's pair was wrong and it was ignored
};

// The reader: hears request frames, keeps its state, answers with reply
// frames. Both hosts (in-process on a simulated line, and the pty program)
// drive it through Hear().
class ReaderEmulator {
 public:
  ReaderState state;
  std::vector<Fault> faults;
  std::vector<TraceEntry> trace;
  uint32_t processing_delay_us = 1000;

  // Line settings the reader listens and answers at now.
  LineSettings Settings() const;
  // Bytes heard at at_us, sent by the other side at sent_with. Bytes sent at
  // other line settings than the reader's are noise and are dropped. Returns
  // one transmission per request frame completed by these bytes.
  // A request that gets no reply (wrong pair, unknown command, command for
  // another address, bad argument, NoReply fault) yields no transmission.
  std::vector<Transmission> Hear(const uint8_t* data, size_t count, const LineSettings& sent_with,
                                 uint64_t at_us);
  // Reply body (between the LF and the checksum pair) for a command text,
  // with the state change the command makes; nullopt for an unknown command.
  // Addresses: "00" reaches every reader and the reader's own address reaches
  // it; the finger ID write ("I01O" + number + "0" + ID) is also taken at 01,
  // whatever the reader's own address, because the program always sends it
  // there. Any other address, an argument of the wrong form or a finger
  // number outside 1..1000 gets no reply, as an unknown command does.
  std::optional<std::string> Answer(const std::string& command);

  // Replaces the faults and starts their counts (skip, times) afresh; a
  // fault pushed onto `faults` directly counts from its first exchange too,
  // as long as the faults before it stay in place.
  void SetFaults(std::vector<Fault> new_faults);

  // Frames a reply body: LF, body, checksum pair, CR.
  static std::string Frame(const std::string& body);
  // Frames a request: 09h, text, checksum pair, CR.
  static std::string RequestFrame(const std::string& text);

 private:
  std::string pending_;          // bytes of a request frame being heard
  std::vector<int> fault_hits_;  // matching exchanges so far, per fault

  // Handles one complete request frame (09h .. 0Dh) heard at at_us.
  std::optional<Transmission> HearFrame(const std::string& frame, uint64_t at_us);
  // Faults that apply to this exchange; advances their counts.
  std::vector<const Fault*> ActiveFaults(const std::string& command);
};

}  // namespace tolvex::emu

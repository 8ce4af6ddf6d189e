#pragma once
// Reading and writing whole sets of fingers over one open reader, for
// backup, restore, clone and the fleet alike: each finger with the client's
// own two attempts, a stop check before each finger, a probe after a finger
// that failed (a reader that has gone would otherwise cost seconds on every
// finger left), blank records handled one way, and a record read back
// compared by its hash.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/reader_client.h"
#include "platform/clock.h"

namespace tolvex::cli {

// What a command does around each finger; every hook may be left as it is.
struct TransferSteps {
  // true ends the run before the next finger (a stop signal).
  std::function<bool()> stopped = [] { return false; };
  // Before each finger: how many are done, and the finger next.
  std::function<void(int done, int finger)> progress = [](int, int) {};
  // After each finger: its status ("ok", "blank", "failed", "held",
  // "deleted", "verified", "mismatch") and, for a failure, why. false ends
  // the run there (the command's output could not be written).
  std::function<bool(int finger, const std::string& status, const std::string& detail)> done =
      [](int, const std::string&, const std::string&) { return true; };
};

struct ReadOutcome {
  std::vector<int> failed;
  int records = 0, skipped = 0;  // skipped: blank, left out
  bool lost = false;             // the reader stopped answering
  bool interrupted = false;      // stopped() said so
  bool not_kept = false;         // a record could not be kept: the run stopped there
  bool Ended() const { return !lost && !interrupted && !not_kept; }
};

// What a read record becomes: kept (true), or the run stops (false).
using KeepRecord = std::function<bool(const FingerRecord& record)>;
// Reads the fingers in order. A blank record goes to keep too unless
// skip_blank(record's finger) says to leave it out.
ReadOutcome ReadFingers(ReaderClient& client, const std::vector<int>& fingers,
                        const std::function<bool(int finger)>& skip_blank,
                        const TransferSteps& steps, const KeepRecord& keep);

// What becomes of a blank record (three blocks of zeros) given to write.
enum class BlankRecords {
  Write,   // written as any other: a reader's own backup into itself
  Skip,    // left out and counted: it would wipe a finger the reader has of its own
  Delete,  // the finger is deleted with the reader's own command (a mirror)
};

struct WriteOptions {
  bool verify = false;  // read each record back and compare by hash
  // Read each finger first and leave it as it is when it already holds the
  // record (same hash): what a reader holds is judged by reading it.
  bool skip_held = false;
  BlankRecords blank = BlankRecords::Write;
  // Called for each record written (verified or not); for a journal.
  std::function<void(const FingerRecord& record, bool verified)> written;
};

struct WriteOutcome {
  std::vector<int> failed, mismatched;
  std::vector<int> deleted, blank_skipped;
  int written = 0, verified = 0, held = 0;  // held: already there, left alone
  bool lost = false, interrupted = false, output_failed = false;
  bool Ended() const { return !lost && !interrupted && !output_failed; }
};
WriteOutcome WriteFingers(ReaderClient& client, const std::vector<FingerRecord>& records,
                          const WriteOptions& options, const TransferSteps& steps);

// The firmware version with two tries, each after the pause the reader
// needs after a probe.
std::optional<std::string> ReadFirmware(ReaderClient& client, Clock& clock);

// The same finger, ID and blocks, hex digits in either case (a reader may
// send either): what the vault's hash of a record tells apart.
bool SameRecord(const FingerRecord& a, const FingerRecord& b);

// "1, 2, 5" for messages.
std::string NumberList(const std::vector<int>& numbers);
// "1-5, 9, 11-12": numbers in order, runs joined.
std::string RangeText(std::vector<int> numbers);
// "1 record", "2 records".
std::string Count(size_t n, const char* one, const char* many);

}  // namespace tolvex::cli

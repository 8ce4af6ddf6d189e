/*
 * Copies finger records between a reader and a caller. ReadFingers and WriteFingers walk fingers
 * in order, check the steps' stopped callback before each, report progress, and pass each result
 * to done. A false return from done ends the run. A failure on one finger triggers a double probe,
 * and the run ends early if the reader no longer answers. The outcomes collect counts and number
 * lists, which NumberList, RangeText and Count turn into message text.
 */
#include "cli/finger_transfer.h"

#include <algorithm>

#include "cli/backup_file.h"

namespace tolvex::cli {
namespace {

bool StillAnswers(ReaderClient& client) {
  return client.ProbeTwice().has_value();
}

}  // namespace

// IDs and blocks are compared as UpperHex, so a difference in letter case alone still counts as
// the same record.
bool SameRecord(const FingerRecord& a, const FingerRecord& b) {
  if (a.number != b.number || UpperHex(a.finger_id) != UpperHex(b.finger_id)) return false;
  for (size_t i = 0; i < a.blocks.size(); ++i)
    if (UpperHex(a.blocks[i]) != UpperHex(b.blocks[i])) return false;
  return true;
}

ReadOutcome ReadFingers(ReaderClient& client, const std::vector<int>& fingers,
                        const std::function<bool(int finger)>& skip_blank,
                        const TransferSteps& steps, const KeepRecord& keep) {
  ReadOutcome o;
  int done = 0;
  for (int n : fingers) {
    if (steps.stopped()) {
      o.interrupted = true;
      break;
    }
    // The count passed is the number of fingers handled before this one, so it starts at 0.
    steps.progress(done++, n);
    // A reply cut short would put its checksum pair into a block: such a
    // read is retried, and never kept where restore would refuse it.
    const auto record = client.ReadRecord(n, IsWholeRecord);
    std::string status = "ok", detail;
    if (!record) {
      status = "failed";
      detail = "no good read in two attempts";
      o.failed.push_back(n);
    } else if (IsBlankTemplate(record->blocks) && skip_blank && skip_blank(n)) {
      status = "blank";
      ++o.skipped;
    } else if (!keep(*record)) {
      o.not_kept = true;
      break;
    } else {
      ++o.records;
    }
    if (!steps.done(n, status, detail)) {
      o.not_kept = true;
      break;
    }
    // The reader is probed only after a failed read. A failure that leaves it answering just adds
    // the finger to the failed list, and the run goes on.
    if (!record && !StillAnswers(client)) {
      o.lost = true;
      break;
    }
  }
  return o;
}

WriteOutcome WriteFingers(ReaderClient& client, const std::vector<FingerRecord>& records,
                          const WriteOptions& w, const TransferSteps& steps) {
  WriteOutcome o;
  int done = 0;
  for (const FingerRecord& r : records) {
    if (steps.stopped()) {
      o.interrupted = true;
      break;
    }
    steps.progress(done++, r.number);
    const bool blank = IsBlankTemplate(r.blocks);
    std::string status, detail;
    bool failed = false;
    // A blank record is skipped, deleted, or written like any other, depending on w.blank.
    if (blank && w.blank == BlankRecords::Skip) {
      status = "blank";
      o.blank_skipped.push_back(r.number);
    } else if (blank && w.blank == BlankRecords::Delete) {
      // A slot that already reads blank is as asked: deleting it again
      // would be reported as a deletion that took nothing away.
      std::optional<FingerRecord> before;
      // With skip_held the slot is read first. A slot that already matches is left alone, and a
      // failed read falls through to the delete or write.
      if (w.skip_held) before = client.ReadRecord(r.number, IsWholeRecord);
      if (before && SameRecord(*before, r)) {
        status = "held";
        ++o.held;
      } else if (client.DeleteFinger(r.number)) {
        status = "deleted";
        o.deleted.push_back(r.number);
      } else {
        status = "failed", detail = "not deleted in two attempts", failed = true;
      }
    } else {
      std::optional<FingerRecord> before;
      if (w.skip_held) before = client.ReadRecord(r.number, IsWholeRecord);
      if (before && SameRecord(*before, r)) {
        status = "held";
        ++o.held;
      } else if (!client.WriteRecord(r)) {
        status = "failed", detail = "not written in two attempts", failed = true;
      } else {
        ++o.written;
        bool verified = false;
        status = "ok";
        // The verify status replaces "ok". A mismatch is listed apart from the failures and does
        // not trigger the probe below.
        if (w.verify) {
          const auto back = client.ReadRecord(r.number, IsWholeRecord);
          // A finger is verified or mismatched: one that cannot be read
          // back is not known to be right.
          verified = back && SameRecord(*back, r);
          status = verified ? "verified" : "mismatch";
          if (verified)
            ++o.verified;
          else
            o.mismatched.push_back(r.number),
                detail = back ? "reads back different" : "could not be read back";
        }
        // Called for every record that was written, with verified false whenever verify is off.
        if (w.written) w.written(r, verified);
      }
    }
    if (failed) o.failed.push_back(r.number);
    if (!steps.done(r.number, status, detail)) {
      o.output_failed = true;
      break;
    }
    if (failed && !StillAnswers(client)) {
      o.lost = true;
      break;
    }
  }
  return o;
}

std::optional<std::string> ReadFirmware(ReaderClient& client, Clock& clock) {
  std::optional<std::string> version;
  // Up to kAttempts tries, pausing kInfoPauseMs before each one, including the first.
  for (int i = 0; i < ReaderClient::kAttempts && !version; ++i) {
    clock.Sleep(ReaderClient::kInfoPauseMs);
    version = client.ReadVersion();
  }
  return version;
}

std::string NumberList(const std::vector<int>& numbers) {
  std::string text;
  // Numbers in the given order, comma-separated: {3, 7, 9} gives "3, 7, 9".
  for (int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

std::string RangeText(std::vector<int> numbers) {
  // Sorted and deduplicated first, then consecutive runs are collapsed: {5, 1, 2, 3, 3, 9} gives
  // "1-3, 5, 9".
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    text += (text.empty() ? "" : ", ") + std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string Count(size_t n, const char* one, const char* many) {
  // Only 1 takes the singular word, so 0 gives "0 fingers" and 1 gives "1 finger".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace tolvex::cli

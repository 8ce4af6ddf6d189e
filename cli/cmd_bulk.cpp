// Backup, restore and clone: whole sets of finger records over one open
// port, each finger with its own two attempts.
#include <cstdio>
#include <fstream>
#include <set>

#include "cli/backup_file.h"
#include "cli/commands.h"
#include "cli/finger_range.h"
#include "cli/progress.h"
#include "link/commands.h"

namespace tolvex::cli {
namespace {

std::optional<ProbeReply> ProbeOnce(Session& s) {
  return s.client().ProbeTwice();
}

// After a finger has failed twice: is the reader still there at all? A run
// against a reader that has gone would otherwise spend seconds on each of
// the remaining fingers.
bool StillAnswers(Session& s) {
  return ProbeOnce(s).has_value();
}

std::string List(const std::vector<int>& fingers) {
  std::string text;
  for (int n : fingers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

// Reads the fingers from the open reader. on_record gets each good record;
// returns the failed fingers. lost is set when the reader stopped answering,
// interrupted when a signal ended the run.
struct ReadOutcome {
  std::vector<int> failed;
  int records = 0, skipped = 0;
  bool lost = false, interrupted = false;
};
template <typename OnRecord>
ReadOutcome ReadFingers(Session& s, const std::vector<int>& fingers, bool skip_blank,
                        const char* phase, OnRecord on_record) {
  ReadOutcome o;
  Progress progress(s.env.err, s.env.err_is_terminal, s.env.clock, int(fingers.size()), "reading");
  int done = 0;
  for (int n : fingers) {
    if (s.Stopped()) {
      o.interrupted = true;
      break;
    }
    progress.Update(done++, n);
    // A reply cut short would put its checksum pair into a block: such a
    // read is retried, and never written where restore would refuse it.
    const auto record = s.client().ReadRecord(n, IsWholeRecord);
    std::string status = "ok";
    if (!record) {
      status = "failed";
      o.failed.push_back(n);
      s.Note("finger " + std::to_string(n) + ": no good read in two attempts");
    } else if (skip_blank && IsBlankTemplate(record->blocks)) {
      status = "blank";
      ++o.skipped;
    } else {
      ++o.records;
      on_record(*record);
    }
    if (s.opts.json) s.Line(Json{{"phase", phase}, {"finger", n}, {"status", status}});
    if (!record && !StillAnswers(s)) {
      o.lost = true;
      break;
    }
  }
  return o;
}

struct WriteOutcome {
  std::vector<int> failed, mismatched;
  int written = 0;
  bool lost = false, interrupted = false;
};
WriteOutcome WriteFingers(Session& s, const std::vector<FingerRecord>& records, bool verify) {
  WriteOutcome o;
  Progress progress(s.env.err, s.env.err_is_terminal, s.env.clock, int(records.size()), "writing");
  int done = 0;
  for (const FingerRecord& r : records) {
    if (s.Stopped()) {
      o.interrupted = true;
      break;
    }
    progress.Update(done++, r.number);
    const std::string n = std::to_string(r.number);
    std::string status = "ok";
    const bool written = s.client().WriteRecord(r);
    if (!written) {
      status = "failed";
      o.failed.push_back(r.number);
      s.Note("finger " + n + ": not written in two attempts");
    } else {
      ++o.written;
      if (verify) {
        const auto back = s.client().ReadRecord(r.number, IsWholeRecord);
        FingerRecord expected = r;
        // The reader may keep hex digits in either case.
        const auto upper = [](std::string t) {
          for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
          return t;
        };
        bool same = back.has_value();
        if (same) {
          same = upper(back->finger_id) == upper(expected.finger_id);
          for (size_t i = 0; i < 3; ++i)
            same = same && upper(back->blocks[i]) == upper(expected.blocks[i]);
        }
        if (!same) {
          status = back ? "mismatch" : "unverified";
          o.mismatched.push_back(r.number);
          s.Note("finger " + n +
                 (back ? ": reads back different from the file" : ": could not be read back"));
        }
      }
    }
    if (s.opts.json) s.Line(Json{{"phase", "write"}, {"finger", r.number}, {"status", status}});
    if (!written && !StillAnswers(s)) {
      o.lost = true;
      break;
    }
  }
  return o;
}

// Opens the target and probes it once; prints why when that fails.
int OpenAndProbe(Session& s, const Target& t, std::optional<ProbeReply>& probe) {
  if (int rc = s.Open(t)) return rc;
  probe = ProbeOnce(s);
  if (!probe) {
    s.client().Close();
    return s.Fail(kExitReaderFailed, "no reader answered on " + t.name + " at " + t.Settings());
  }
  return kExitOk;
}

std::optional<std::vector<int>> Fingers(Session& s, const BulkOptions& o, int& rc) {
  std::string error;
  auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) rc = s.Fail(kExitBadInput, error);
  return fingers;
}

}  // namespace

int RunBackup(Session& s, const std::string& file, const BulkOptions& opt) {
  int rc = kExitOk;
  const auto fingers = Fingers(s, opt, rc);
  if (!fingers) return rc;
  if (!CanWriteFile(file)) return s.Fail(kExitBadInput, "cannot write " + file);
  Target t;
  std::optional<ProbeReply> probe;
  if ((rc = s.Locate(t)) || (rc = OpenAndProbe(s, t, probe))) return rc;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) {
    s.client().Close();
    return s.Fail(kExitBadInput, "cannot write " + file);
  }
  // Every record is on disk as soon as it has been read: an interrupted
  // backup keeps all it got.
  const auto put = [out](const std::string& line) {
    std::fputs((line + "\n").c_str(), out);
    std::fflush(out);
  };
  s.env.clock.Sleep(ReaderClient::kInfoPauseMs);
  const auto version = s.client().ReadVersion();
  put(HeaderLine({probe->serial, probe->address, version.value_or(""), t.name, t.Settings(),
                  s.env.utc_now()}));

  const ReadOutcome o = ReadFingers(s, *fingers, opt.skip_blank, "read",
                                    [&](const FingerRecord& r) { put(RecordLine(r)); });
  if (!o.interrupted && !o.lost) put(EndLine(o.records, o.failed));
  s.client().Close();
  std::fclose(out);

  Json j{{"file", file},
         {"port", t.name},
         {"serial", probe->serial},
         {"records", o.records},
         {"blank_skipped", o.skipped},
         {"failed", o.failed},
         {"complete", !o.interrupted && !o.lost}};
  std::string text = "backup of " + t.name + " (serial " + PlainText(probe->serial) + ") to " +
                     file + ": " + std::to_string(o.records) + " records";
  if (opt.skip_blank) text += ", " + std::to_string(o.skipped) + " blank left out";
  if (!o.failed.empty()) text += "; failed: " + List(o.failed);
  if (o.interrupted)
    return s.Fail(kExitInterrupted, text + "; interrupted, the file holds what was read", j);
  if (o.lost) return s.Fail(kExitReaderFailed, text + "; the reader stopped answering", j);
  if (!o.failed.empty()) return s.Fail(kExitReaderFailed, text, j);
  return s.Finish(kExitOk, j, text);
}

int RunRestore(Session& s, const std::string& file, const BulkOptions& opt) {
  int rc = kExitOk;
  std::optional<std::vector<int>> fingers;
  if (opt.fingers_given && !(fingers = Fingers(s, opt, rc))) return rc;
  std::ifstream in(file, std::ios::binary);
  if (!in) return s.Fail(kExitBadInput, "cannot read " + file);
  const BackupContents contents = ReadBackup(in);
  if (contents.fatal) return s.Fail(kExitBadInput, file + ": " + *contents.fatal);
  // Bad records are named and left out; the good ones are still restored.
  for (const BackupProblem& p : contents.problems) {
    if (s.opts.json)
      s.Line(Json{{"file", file}, {"line", p.line}, {"error", p.message}});
    else
      s.env.err << file << " line " << p.line << ": " << p.message << "; left out\n";
  }
  std::vector<FingerRecord> records;
  const std::set<int> wanted =
      fingers ? std::set<int>(fingers->begin(), fingers->end()) : std::set<int>{};
  for (const BackupRecord& r : contents.records)
    if (!fingers || wanted.count(r.record.number)) records.push_back(r.record);

  if (records.empty()) {
    const std::string text = file + ": no records to restore";
    if (!contents.problems.empty()) return s.Fail(kExitBadInput, text);
    return s.Finish(kExitOk, Json{{"file", file}, {"written", 0}}, text);
  }

  Target t;
  std::optional<ProbeReply> probe;
  if ((rc = s.Locate(t)) || (rc = OpenAndProbe(s, t, probe))) return rc;
  const WriteOutcome o = WriteFingers(s, records, opt.verify);
  s.client().Close();

  Json j{{"file", file},         {"port", t.name},     {"serial", probe->serial},
         {"written", o.written}, {"failed", o.failed}, {"bad_lines", contents.problems.size()}};
  if (opt.verify) j["mismatched"] = o.mismatched;
  std::string text = "restore of " + file + " to " + t.name + " (serial " +
                     PlainText(probe->serial) + "): " + std::to_string(o.written) + " of " +
                     std::to_string(records.size()) + " records written";
  if (opt.verify) text += ", " + std::to_string(o.written - int(o.mismatched.size())) + " verified";
  if (!o.failed.empty()) text += "; failed: " + List(o.failed);
  if (!o.mismatched.empty()) text += "; not verified: " + List(o.mismatched);
  if (!contents.problems.empty())
    text += "; " + std::to_string(contents.problems.size()) + " bad lines left out";
  if (!contents.ended) text += "; the file has no end line (an interrupted backup?)";
  if (o.interrupted) return s.Fail(kExitInterrupted, text + "; interrupted", j);
  if (o.lost) return s.Fail(kExitReaderFailed, text + "; the reader stopped answering", j);
  if (!o.failed.empty() || !o.mismatched.empty()) return s.Fail(kExitReaderFailed, text, j);
  if (!contents.problems.empty()) return s.Fail(kExitBadInput, text, j);
  return s.Finish(kExitOk, j, text);
}

namespace {
// "COM3" or "3".
std::optional<int> ComNumber(std::string text) {
  if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0))
    text = text.substr(3);
  if (text.empty() || text.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 16) return std::nullopt;
  return n;
}
}  // namespace

int RunClone(Session& s, const std::string& from, const std::string& to, const BulkOptions& opt) {
  int rc = kExitOk;
  const auto fingers = Fingers(s, opt, rc);
  if (!fingers) return rc;
  if (s.opts.com || !s.opts.device.empty())
    return s.Fail(kExitBadInput,
                  "clone takes its ports from --from and --to, not --com or --device");
  const auto a = ComNumber(from), b = ComNumber(to);
  if (!a || !b) return s.Fail(kExitBadInput, "--from and --to take COM1..COM16");
  if (*a == *b) return s.Fail(kExitBadInput, "--from and --to name the same port");

  Target source, dest;
  std::optional<ProbeReply> probe_a, probe_b;
  if ((rc = s.LocatePort(*a, source))) return rc;
  if ((rc = s.LocatePort(*b, dest))) return rc;
  if ((rc = OpenAndProbe(s, source, probe_a))) return rc;
  std::vector<FingerRecord> records;
  const ReadOutcome r = ReadFingers(s, *fingers, opt.skip_blank, "read",
                                    [&](const FingerRecord& rec) { records.push_back(rec); });
  s.client().Close();
  Json j{{"from", source.name}, {"to", dest.name}, {"read", r.records}, {"read_failed", r.failed}};
  if (r.interrupted)
    return s.Fail(kExitInterrupted, "clone interrupted while reading; nothing written", j);
  if (r.lost)
    return s.Fail(kExitReaderFailed,
                  "the reader on " + source.name + " stopped answering; nothing written", j);

  if ((rc = OpenAndProbe(s, dest, probe_b))) return rc;
  const WriteOutcome w = WriteFingers(s, records, opt.verify);
  s.client().Close();
  j["written"] = w.written;
  j["write_failed"] = w.failed;
  if (opt.verify) j["mismatched"] = w.mismatched;
  std::string text = "clone " + source.name + " -> " + dest.name + ": " +
                     std::to_string(r.records) + " records read, " + std::to_string(w.written) +
                     " written";
  if (!r.failed.empty()) text += "; read failed: " + List(r.failed);
  if (!w.failed.empty()) text += "; write failed: " + List(w.failed);
  if (!w.mismatched.empty()) text += "; not verified: " + List(w.mismatched);
  if (w.interrupted) return s.Fail(kExitInterrupted, text + "; interrupted", j);
  if (w.lost)
    return s.Fail(kExitReaderFailed, text + "; the reader on " + dest.name + " stopped answering",
                  j);
  if (!r.failed.empty() || !w.failed.empty() || !w.mismatched.empty())
    return s.Fail(kExitReaderFailed, text, j);
  return s.Finish(kExitOk, j, text);
}

}  // namespace tolvex::cli

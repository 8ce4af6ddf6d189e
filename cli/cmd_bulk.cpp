// Backup, restore and clone: whole sets of finger records over one open
// port, each finger with its own two attempts.
#include <cstdio>
#include <fstream>
#include <set>

#include "cli/age_files.h"
#include "cli/backup_file.h"
#include "cli/commands.h"
#include "cli/finger_range.h"
#include "cli/progress.h"
#include "cli/safe_file.h"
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
  bool not_kept = false;  // a record could not be written out: the run stopped there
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
    } else if (!on_record(*record)) {
      o.not_kept = true;
      break;
    } else {
      ++o.records;
    }
    if (s.opts.json && !s.Line(Json{{"phase", phase}, {"finger", n}, {"status", status}})) {
      o.not_kept = true;
      break;
    }
    if (!record && !StillAnswers(s)) {
      o.lost = true;
      break;
    }
  }
  return o;
}

struct WriteOutcome {
  std::vector<int> failed, mismatched;
  int written = 0, verified = 0;
  bool lost = false, interrupted = false, output_failed = false;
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
    std::string status = "ok", detail;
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
        bool same = back.has_value();
        if (same) {
          same = UpperHex(back->finger_id) == UpperHex(expected.finger_id);
          for (size_t i = 0; i < 3; ++i)
            same = same && UpperHex(back->blocks[i]) == UpperHex(expected.blocks[i]);
        }
        // A finger is verified or mismatched: one that cannot be read
        // back is not known to be right.
        if (same) {
          status = "verified";
          ++o.verified;
        } else {
          status = "mismatch";
          detail = back ? "reads back different" : "could not be read back";
          o.mismatched.push_back(r.number);
          s.Note("finger " + n + ": " + detail);
        }
      }
    }
    Json line{{"phase", "write"}, {"finger", r.number}, {"status", status}};
    if (!detail.empty()) line["detail"] = detail;
    if (s.opts.json && !s.Line(line)) {
      o.output_failed = true;
      break;
    }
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
    return s.Fail(kExitReaderFailed, Session::NoReaderText(t));
  }
  return kExitOk;
}

// "1 record", "2 records".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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
  // The file is started before the reader is touched: a folder that cannot
  // be written costs no reader time, and leaves nothing behind.
  const bool to_stdout = file == "-";
  // Encrypted when the options ask for it; a passphrase is asked before
  // the reader is touched.
  std::string error;
  const auto seal = SealFromOptions(s.env, s.opts.age, file, error);
  if (!error.empty()) return s.Fail(kExitBadInput, error);
  std::unique_ptr<SafeFile> out;
  std::unique_ptr<age::Encryptor> sealed_stdout;
  if (to_stdout) {
    s.SetDataOnStdout();
    std::string header;
    if (seal && !(sealed_stdout = age::Encryptor::Start(seal->To(), header, error)))
      return s.Fail(kExitBadInput, "cannot encrypt: " + error);
    s.env.out << header;
  } else {
    if (!(out = SafeFile::Create(file, error))) return s.Fail(kExitBadInput, error);
    if (seal && !out->Seal(seal->To())) return s.Fail(kExitBadInput, out->Error());
  }
  Target t;
  std::optional<ProbeReply> probe;
  if ((rc = s.Locate(t)) || (rc = OpenAndProbe(s, t, probe))) return rc;
  // Every record is handed to the system as soon as it has been read: an
  // interrupted backup keeps all it got.
  const auto put = [&](const std::string& line) {
    if (!out) {
      s.env.out << (sealed_stdout ? sealed_stdout->Add(line + "\n") : line + "\n");
      s.env.out.flush();
      return !s.OutputFailed();
    }
    return out->Write(line + "\n") && out->Flush();
  };
  // Two tries, as the information read makes them.
  std::optional<std::string> version;
  for (int i = 0; i < ReaderClient::kAttempts && !version; ++i) {
    s.env.clock.Sleep(ReaderClient::kInfoPauseMs);
    version = s.client().ReadVersion();
  }
  ReadOutcome o;
  if (!put(HeaderLine({probe->serial, probe->address, version.value_or(""), t.name, t.Settings(),
                       s.env.utc_now()})))
    o.not_kept = true;
  else
    o = ReadFingers(s, *fingers, opt.skip_blank, "read",
                    [&](const FingerRecord& r) { return put(RecordLine(r)); });
  const bool ended = !o.interrupted && !o.lost && !o.not_kept;
  if (ended && !put(EndLine(o.records, o.failed))) o.not_kept = true;
  s.client().Close();
  if (sealed_stdout) {
    // Whatever the run's end, what was written is a whole age file.
    s.env.out << sealed_stdout->Finish();
    s.env.out.flush();
  }

  // Only a run that read every finger replaces the file of that name; any
  // other keeps what it read beside it, in <name>.partial.
  const bool complete = ended && !o.not_kept && o.failed.empty();
  std::string file_note, write_error;
  bool committed = false;
  if (out) {
    if (complete) {
      committed = out->Commit();
    } else if (out->KeepPartial()) {
      file_note =
          "; what was read is in " + out->PartialPath() + ", and " + file + " was left as it was";
    } else if (!out->Direct()) {
      file_note = "; nothing could be kept, and " + file + " was left as it was";
    }
    if (out->Failed()) write_error = out->Error();
  } else {
    committed = complete && !s.OutputFailed();
    if (s.OutputFailed()) write_error = s.OutputError();
  }

  Json j{{"file", file},
         {"port", t.name},
         {"serial", probe->serial},
         {"read", o.records},
         {"blank_skipped", o.skipped},
         {"read_failed", o.failed},
         {"complete", committed}};
  if (out && !committed && !out->Direct()) j["partial_file"] = out->PartialPath();
  const std::string where = to_stdout ? std::string("standard output") : file;
  std::string text = "backup of " + t.name + " (serial " + PlainText(probe->serial) + ") to " +
                     where + ": " + Count(size_t(o.records), "record", "records");
  if (opt.skip_blank) text += ", " + std::to_string(o.skipped) + " blank left out";
  if (!o.failed.empty()) text += "; failed: " + List(o.failed);
  if (!write_error.empty()) return s.Fail(kExitBadInput, write_error + "; " + text + file_note, j);
  if (o.interrupted) return s.Fail(kExitInterrupted, text + "; interrupted" + file_note, j);
  if (o.lost)
    return s.Fail(kExitReaderFailed, text + "; the reader stopped answering" + file_note, j);
  if (!o.failed.empty()) return s.Fail(kExitReaderFailed, text + file_note, j);
  return s.Finish(kExitOk, j, text);
}

int RunRestore(Session& s, const std::string& file, const BulkOptions& opt) {
  int rc = kExitOk;
  std::optional<std::vector<int>> fingers;
  if (opt.fingers_given && !(fingers = Fingers(s, opt, rc))) return rc;
  const bool from_stdin = file == "-";
  const std::string name = from_stdin ? std::string("standard input") : file;
  // An encrypted file is opened and authenticated whole before any of it
  // is used.
  std::string error;
  auto bytes = ReadMaybeSealed(s.env, s.opts.age, file, error);
  if (!bytes) return s.Fail(kExitBadInput, error);
  SecretStream in(*bytes);
  BackupContents contents = ReadBackup(in);
  if (contents.fatal) return s.Fail(kExitBadInput, name + ": " + *contents.fatal);
  // Bad records are named and left out; the good ones are still restored.
  for (const BackupProblem& p : contents.problems) {
    if (s.opts.json)
      s.Line(Json{{"file", file}, {"line", p.line}, {"error", p.message}});
    else
      s.env.err << name << " line " << p.line << ": " << p.message << "; left out\n";
  }
  // A file that does not hold the whole reader is restored as far as it
  // goes, and says so.
  const std::vector<std::string> warnings = IncompleteBackupWarnings(contents);
  for (const std::string& w : warnings) s.Note("tolvex: warning: " + name + ": " + w);
  std::vector<FingerRecord> records;
  const std::set<int> wanted =
      fingers ? std::set<int>(fingers->begin(), fingers->end()) : std::set<int>{};
  for (const BackupRecord& r : contents.records) {
    if (fingers && !wanted.count(r.record.number)) continue;
    // The reader's own case for its hex digits.
    FingerRecord upper = r.record;
    upper.finger_id = UpperHex(upper.finger_id);
    for (std::string& b : upper.blocks) b = UpperHex(b);
    records.push_back(upper);
  }
  Json j{{"file", file}, {"complete_file", warnings.empty()}, {"file_warnings", warnings}};
  if (contents.ended) j["file_read_failed"] = contents.end_failed;

  if (records.empty()) {
    if (fingers && !contents.records.empty())
      return s.Fail(kExitBadInput, name + ": --fingers " + opt.fingers + " selects no record", j);
    const std::string text = name + ": no records to restore";
    if (!contents.problems.empty()) return s.Fail(kExitBadInput, text, j);
    j["written"] = 0;
    return s.Finish(kExitOk, j, text);
  }

  Target t;
  std::optional<ProbeReply> probe;
  if ((rc = s.Locate(t)) || (rc = OpenAndProbe(s, t, probe))) return rc;
  const WriteOutcome o = WriteFingers(s, records, opt.verify);
  s.client().Close();

  j["port"] = t.name;
  j["serial"] = probe->serial;
  j["written"] = o.written;
  j["write_failed"] = o.failed;
  if (opt.verify) {
    j["verified"] = o.verified;
    j["mismatched"] = o.mismatched;
  }
  j["bad_lines"] = contents.problems.size();
  j["complete"] = !o.interrupted && !o.lost && !o.output_failed;
  std::string text = "restore of " + name + " to " + t.name + " (serial " +
                     PlainText(probe->serial) + "): " + std::to_string(o.written) + " of " +
                     Count(records.size(), "record", "records") + " written";
  if (opt.verify) text += ", " + std::to_string(o.verified) + " verified";
  if (!o.failed.empty()) text += "; failed: " + List(o.failed);
  if (!o.mismatched.empty()) text += "; mismatched: " + List(o.mismatched);
  if (!contents.problems.empty())
    text += "; " + Count(contents.problems.size(), "bad line", "bad lines") + " left out";
  if (!warnings.empty()) text += "; the file is incomplete (see the warnings)";
  if (o.output_failed) return s.Fail(kExitBadInput, s.OutputError() + "; " + text, j);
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
  if ((s.opts.com && !s.opts.com_from_environment) || !s.opts.device.empty())
    return s.Fail(kExitBadInput,
                  "clone takes its ports from --from and --to, not --com or --device");
  const auto a = ComNumber(from), b = ComNumber(to);
  if (!a || !b) return s.Fail(kExitBadInput, "--from and --to take COM1..COM16");
  if (*a == *b) return s.Fail(kExitBadInput, "--from and --to name the same port");

  // Both readers are found, opened and probed before anything is read: a
  // missing destination must not cost a whole read.
  Target source, dest;
  std::optional<ProbeReply> probe_a, probe_b;
  if ((rc = s.LocatePort(*a, source))) return rc;
  if ((rc = s.LocatePort(*b, dest))) return rc;
  if ((rc = OpenAndProbe(s, dest, probe_b))) return rc;
  s.client().Close();
  if ((rc = OpenAndProbe(s, source, probe_a))) return rc;
  s.SetPort(source.name);
  std::vector<FingerRecord> records;
  const ReadOutcome r =
      ReadFingers(s, *fingers, opt.skip_blank, "read", [&](const FingerRecord& rec) {
        records.push_back(rec);
        return true;
      });
  s.client().Close();
  Json j{{"port", source.name},        {"from", source.name},          {"to", dest.name},
         {"serial", probe_a->serial},  {"to_serial", probe_b->serial}, {"read", r.records},
         {"blank_skipped", r.skipped}, {"read_failed", r.failed}};
  if (r.interrupted || r.lost || r.not_kept) j["complete"] = false;
  if (r.not_kept)
    return s.Fail(kExitBadInput, s.OutputError() + "; clone stopped while reading; nothing written",
                  j);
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
  if (opt.verify) {
    j["verified"] = w.verified;
    j["mismatched"] = w.mismatched;
  }
  j["complete"] = !w.interrupted && !w.lost && !w.output_failed;
  std::string text = "clone " + source.name + " -> " + dest.name + ": " +
                     Count(size_t(r.records), "record", "records") + " read, " +
                     std::to_string(w.written) + " written";
  if (opt.verify) text += ", " + std::to_string(w.verified) + " verified";
  if (!r.failed.empty()) text += "; read failed: " + List(r.failed);
  if (!w.failed.empty()) text += "; write failed: " + List(w.failed);
  if (!w.mismatched.empty()) text += "; mismatched: " + List(w.mismatched);
  if (w.output_failed) return s.Fail(kExitBadInput, s.OutputError() + "; " + text, j);
  if (w.interrupted) return s.Fail(kExitInterrupted, text + "; interrupted", j);
  if (w.lost)
    return s.Fail(kExitReaderFailed, text + "; the reader on " + dest.name + " stopped answering",
                  j);
  if (!r.failed.empty() || !w.failed.empty() || !w.mismatched.empty())
    return s.Fail(kExitReaderFailed, text, j);
  return s.Finish(kExitOk, j, text);
}

}  // namespace tolvex::cli

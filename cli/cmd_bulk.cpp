// Backup, restore and clone: whole sets of finger records over one open
// port, each finger with its own two attempts.
#include <cstdio>
#include <fstream>
#include <set>

#include "cli/age_files.h"
#include "cli/backup_file.h"
#include "cli/commands.h"
#include "cli/finger_range.h"
#include "cli/finger_transfer.h"
#include "cli/progress.h"
#include "cli/safe_file.h"
#include "link/commands.h"

namespace tolvex::cli {
namespace {

std::optional<ProbeReply> ProbeOnce(Session& s) {
  return s.client().ProbeTwice();
}

// The single-reader commands' side of a transfer: a progress line on a
// terminal, a note for each finger that failed, and with --json a line per
// finger (false once that line cannot be written).
TransferSteps Steps(Session& s, Progress& progress, const char* phase) {
  TransferSteps t;
  t.stopped = [&s] { return s.Stopped(); };
  t.progress = [&progress](int done, int finger) { progress.Update(done, finger); };
  t.done = [&s, phase](int finger, const std::string& status, const std::string& detail) {
    if (!detail.empty()) s.Note("finger " + std::to_string(finger) + ": " + detail);
    if (!s.opts.json) return true;
    Json line{{"phase", phase}, {"finger", finger}, {"status", status}};
    if (!detail.empty() && status != "failed") line["detail"] = detail;
    return s.Line(line);
  };
  return t;
}

ReadOutcome ReadFingers(Session& s, const std::vector<int>& fingers, bool skip_blank,
                        const KeepRecord& keep) {
  Progress progress(s.env.err, s.env.err_is_terminal, s.env.clock, int(fingers.size()), "reading");
  const auto skip = [skip_blank](int) { return skip_blank; };
  return cli::ReadFingers(s.client(), fingers, skip, Steps(s, progress, "read"), keep);
}

WriteOutcome WriteFingers(Session& s, const std::vector<FingerRecord>& records,
                          const WriteOptions& options) {
  Progress progress(s.env.err, s.env.err_is_terminal, s.env.clock, int(records.size()), "writing");
  return cli::WriteFingers(s.client(), records, options, Steps(s, progress, "write"));
}

WriteOptions Verified(bool verify) {
  WriteOptions w;
  w.verify = verify;
  return w;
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
  const std::optional<std::string> version = ReadFirmware(s.client(), s.env.clock);
  ReadOutcome o;
  if (!put(HeaderLine({probe->serial, probe->address, version.value_or(""), t.name, t.Settings(),
                       s.env.utc_now()})))
    o.not_kept = true;
  else
    o = ReadFingers(s, *fingers, opt.skip_blank,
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
  if (!o.failed.empty()) text += "; failed: " + NumberList(o.failed);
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
  // Another reader's file: its blank records would wipe this reader's own
  // templates of those fingers, so they are left out unless asked for. A
  // reader's own backup into itself is restored as it was read.
  WriteOptions write = Verified(opt.verify);
  const bool other_reader = !contents.header.serial.empty() &&
                            UpperHex(contents.header.serial) != UpperHex(probe->serial);
  if (other_reader && !opt.write_blank) write.blank = BlankRecords::Skip;
  const WriteOutcome o = WriteFingers(s, records, write);
  s.client().Close();

  j["port"] = t.name;
  j["serial"] = probe->serial;
  j["written"] = o.written;
  j["write_failed"] = o.failed;
  if (opt.verify) {
    j["verified"] = o.verified;
    j["mismatched"] = o.mismatched;
  }
  j["blank_skipped"] = o.blank_skipped.size();
  j["bad_lines"] = contents.problems.size();
  j["complete"] = !o.interrupted && !o.lost && !o.output_failed;
  std::string text = "restore of " + name + " to " + t.name + " (serial " +
                     PlainText(probe->serial) + "): " + std::to_string(o.written) + " of " +
                     Count(records.size(), "record", "records") + " written";
  if (opt.verify) text += ", " + std::to_string(o.verified) + " verified";
  if (!o.blank_skipped.empty())
    text += "; " + Count(o.blank_skipped.size(), "blank record", "blank records") +
            " left out (the file is of serial " + PlainText(contents.header.serial) +
            "; --write-blank writes them)";
  if (!o.failed.empty()) text += "; failed: " + NumberList(o.failed);
  if (!o.mismatched.empty()) text += "; mismatched: " + NumberList(o.mismatched);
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
  const ReadOutcome r = ReadFingers(s, *fingers, opt.skip_blank, [&](const FingerRecord& rec) {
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
  const WriteOutcome w = WriteFingers(s, records, Verified(opt.verify));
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
  if (!r.failed.empty()) text += "; read failed: " + NumberList(r.failed);
  if (!w.failed.empty()) text += "; write failed: " + NumberList(w.failed);
  if (!w.mismatched.empty()) text += "; mismatched: " + NumberList(w.mismatched);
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

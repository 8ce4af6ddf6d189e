// vault list, export and import: the vault without any reader.
#include <fstream>

#include "cli/backup_file.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/vault_access.h"
#include "cli/safe_file.h"

namespace tolvex::cli {
namespace {

// "1 record", "2 records".
std::string Count(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

Json RunJson(const std::optional<ReaderRun>& run) {
  if (!run) return nullptr;
  return Json{{"run", run->run},       {"kind", run->kind},   {"complete", run->complete},
              {"failed", run->failed}, {"ended", run->ended}, {"station", run->station}};
}

Json ReaderJson(const VaultReader& r, const std::optional<ReaderRun>& run) {
  return Json{{"name", r.name},           {"serial", r.id.serial},
              {"address", r.id.address},  {"firmware", r.id.firmware},
              {"last_seen", r.last_seen}, {"records", r.records},
              {"last_run", RunJson(run)}};
}

std::string RunText(const std::optional<ReaderRun>& run) {
  if (!run) return "last run unknown";
  // Which station wrote it, where the vault kept that.
  const std::string by = run->station.empty() ? "" : " by station " + PlainText(run->station);
  if (run->complete) return "last " + run->kind + " complete" + by;
  return "last " + run->kind + " incomplete" +
         (run->failed.empty()
              ? ""
              : " (" + Count(run->failed.size(), "finger", "fingers") + " not read)") +
         by;
}

// The file appears whole or not at all (a temporary file, synced, renamed
// over the old one); "" or why not, in the system's words.
// Encrypted when seal is given.
std::string WriteWhole(const std::string& path, const std::string& text, const AgeSeal* seal) {
  std::string error;
  const auto file = SafeFile::Create(path, error);
  if (!file) return error;
  if (seal && !file->Seal(seal->To())) return file->Error();
  if (!file->Write(text) || !file->Commit()) return file->Error();
  return "";
}

int List(Session& s, const VaultOptions& o, Vault& vault) {
  const auto readers = vault.Readers();
  std::string text;
  int records = 0;
  std::vector<std::string> damaged;
  for (const VaultReader& r : readers) {
    records += r.records;
    const int pushes = vault.Pushes(r.id.serial);
    const auto run = vault.LastReaderRun(r.id.serial);
    for (const VaultRecord& rec : vault.LatestRecords(r.id.serial))
      if (!rec.intact) damaged.push_back(DamagedRecordText(r, rec));
    if (s.opts.json) {
      Json j = ReaderJson(r, run);
      j["pushes"] = pushes;
      s.Line(j);
      continue;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-16s %-8s  address %-2s  firmware %-8s  %12s  %11s  ",
                  (r.name.empty() ? "-" : r.name).c_str(), PlainText(r.id.serial).c_str(),
                  PlainText(r.id.address).c_str(), PlainText(r.id.firmware).c_str(),
                  Count(size_t(r.records), "record", "records").c_str(),
                  Count(size_t(pushes), "push", "pushes").c_str());
    text += line + ("last seen " + r.last_seen + ", " + RunText(run)) + "\n";
  }
  // Whether the records' content is kept encrypted, and to how many keys
  // (vault recipients lists them).
  const size_t recipients = vault.Recipients().size();
  text += Count(readers.size(), "reader", "readers") + ", " +
          Count(size_t(records), "record", "records") + "; " + SealedText(recipients);
  Json summary{{"vault", vault::ShownLocation(o.vault)},
               {"readers", readers.size()},
               {"records", records},
               {"sealed", recipients > 0},
               {"recipients", recipients}};
  if (damaged.empty()) return s.Finish(kExitOk, summary, text);
  summary["damaged"] = damaged;
  if (!s.opts.json) {
    s.env.out << text << '\n';
    for (const std::string& d : damaged) s.env.err << "tolvex: " << d << '\n';
  }
  return s.Fail(kExitReaderFailed,
                Count(damaged.size(), "damaged record", "damaged records") + " in " +
                    vault::ShownLocation(o.vault),
                summary);
}

int Export(Session& s, const VaultOptions& o, Vault& vault, const AgeSeal* seal) {
  if (int rc = OpenRecordsWithIdentity(s, vault)) return rc;
  const auto reader = vault.FindReader(o.reader);
  if (!reader) return s.Fail(kExitBadInput, "the vault knows no reader \"" + o.reader + "\"");
  const auto run = vault.LastReaderRun(reader->id.serial);
  std::vector<VaultRecord> records;
  std::vector<std::string> damaged;
  std::vector<int> failed = run ? run->failed : std::vector<int>{};
  int blank = 0;
  // The header says when the newest of the records was read (blank ones
  // too: the file stands for that reading), else when the reader was
  // last seen, so that an import of the file orders it rightly.
  std::string newest;
  for (VaultRecord& r : vault.LatestRecords(reader->id.serial)) {
    if (!r.intact) {
      damaged.push_back(DamagedRecordText(*reader, r));
      failed.push_back(r.record.number);
      continue;
    }
    newest = std::max(newest, r.seen_at);
    // A blank record restored into another reader would wipe a finger of
    // its own: only on request.
    if (!o.with_blank && IsBlankTemplate(r.record.blocks)) {
      ++blank;
      continue;
    }
    records.push_back(std::move(r));
  }
  if (newest.empty()) newest = reader->last_seen;
  std::sort(failed.begin(), failed.end());
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  // The end line carries what the reader's last run knew: a file of an
  // incomplete run (or with damaged records refused) is marked incomplete,
  // so restore warns of it as of any incomplete file. A complete one reads
  // as `tolvex backup` writes it. A reader whose runs the vault did not
  // keep (a vault of an older version) counts as complete.
  const bool complete = (!run || run->complete) && damaged.empty();
  std::string text = HeaderLine({reader->id.serial, reader->id.address, reader->id.firmware,
                                 reader->port, reader->settings, newest}) +
                     "\n";
  for (const auto& r : records) text += RecordLine(r.record) + "\n";
  text +=
      EndLine(int(records.size()), failed, complete ? std::nullopt : std::optional<bool>(false)) +
      "\n";
  if (const std::string error = WriteWhole(o.output, text, seal); !error.empty())
    return s.Fail(kExitBadInput, error);
  for (const std::string& d : damaged)
    if (!s.opts.json) s.env.err << "tolvex: " << d << '\n';
  const std::string who = reader->name.empty() ? reader->id.serial : reader->name;
  Json j{{"file", o.output},          {"serial", reader->id.serial},
         {"records", records.size()}, {"blank_left_out", blank},
         {"failed", failed},          {"complete", complete}};
  std::string summary = "export of " + PlainText(who) + " (serial " + PlainText(reader->id.serial) +
                        ") to " + o.output + ": " + Count(records.size(), "record", "records");
  if (blank) summary += ", " + std::to_string(blank) + " blank left out (--with-blank keeps them)";
  if (!complete) summary += "; the file is marked incomplete";
  if (damaged.empty()) return s.Finish(kExitOk, j, summary);
  j["damaged"] = damaged;
  if (!s.opts.json) s.env.out << summary << '\n';
  return s.Fail(kExitReaderFailed,
                Count(damaged.size(), "damaged record", "damaged records") + " left out", j);
}

// The header's created time, which orders the file's records among those
// the vault holds: a UTC time as tolvex writes it, not later than now.
std::string CreatedProblem(const std::string& created, const std::string& now) {
  const bool shaped =
      created.size() == 20 && created[4] == '-' && created[7] == '-' && created[10] == 'T' &&
      created[13] == ':' && created[16] == ':' && created[19] == 'Z' &&
      std::all_of(created.begin(), created.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == 'T' || c == ':' || c == 'Z';
      });
  if (!shaped)
    return "the header's created time \"" + PlainText(created) +
           "\" is not a UTC time such as 2026-12-15T06:00:00Z; the vault orders records by it";
  if (!now.empty() && created > now)
    return "the header's created time " + created + " is later than now (" + now + ")";
  return "";
}

int Import(Session& s, const VaultOptions& o, const BackupContents& contents, Vault& vault) {
  const std::string now = s.env.utc_now();
  const BackupHeader& h = contents.header;
  // The records are as old as the backup that read them.
  const std::string& read_at = h.created;
  vault.SawReader({h.serial, h.address, h.firmware}, "", read_at, h.port, h.settings);
  const int64_t run = vault.BeginRun("import", now);
  // The file's own account of itself: an incomplete backup stays an
  // incomplete run in the vault, and its export says so again.
  const bool whole = IncompleteBackupWarnings(contents).empty() && contents.problems.empty();
  size_t stored = 0;
  try {
    for (; stored < contents.records.size(); ++stored)
      vault.AddRecord(h.serial, contents.records[stored].record, run, read_at, h.firmware);
    vault.EndReaderRun(run, h.serial, whole, contents.end_failed, read_at);
  } catch (const VaultError& e) {
    // What was added stays; the run is ended as incomplete (the fingers
    // not stored as failed) if the vault still lets it.
    try {
      std::vector<int> not_stored = contents.end_failed;
      for (size_t i = stored; i < contents.records.size(); ++i)
        not_stored.push_back(contents.records[i].record.number);
      vault.EndReaderRun(run, h.serial, false, not_stored, read_at);
    } catch (const VaultError&) {
    }
    try {
      vault.EndRun(run, std::string("failed: ") + e.reason(), s.env.utc_now());
    } catch (const VaultError&) {
    }
    throw;
  }
  vault.EndRun(run, contents.problems.empty() ? "complete" : "bad lines left out", now);
  std::string text = "import of " + o.file + " (serial " + PlainText(h.serial) +
                     "): " + Count(contents.records.size(), "record", "records");
  if (!contents.problems.empty())
    text += "; " + Count(contents.problems.size(), "bad line", "bad lines") + " left out";
  if (!whole) text += "; kept as an incomplete run";
  const Json j{{"file", o.file},
               {"serial", h.serial},
               {"records", contents.records.size()},
               {"bad_lines", contents.problems.size()},
               {"complete", whole}};
  if (!contents.problems.empty()) return s.Fail(kExitBadInput, text, j);
  return s.Finish(kExitOk, j, text);
}

}  // namespace

int RunVaultList(Session& s, const VaultOptions& o) {
  return WithVault(s, o, vault::Access::Existing, [&](Vault& vault) { return List(s, o, vault); });
}

int RunVaultExport(Session& s, const VaultOptions& o) {
  // The encryption asked for is settled before the vault is touched.
  std::string error;
  const auto seal = SealFromOptions(s.env, s.opts.age, o.output, error);
  if (!error.empty()) return s.Fail(kExitBadInput, error);
  return WithVault(s, o, vault::Access::Existing,
                   [&](Vault& vault) { return Export(s, o, vault, seal.get()); });
}

int RunVaultImport(Session& s, const VaultOptions& o) {
  // An encrypted file is opened and authenticated whole first.
  std::string error;
  auto bytes = ReadMaybeSealed(s.env, s.opts.age, o.file, error);
  if (!bytes) return s.Fail(kExitBadInput, error);
  SecretStream in(*bytes);
  const BackupContents contents = ReadBackup(in);
  if (contents.fatal) return s.Fail(kExitBadInput, o.file + ": " + *contents.fatal);
  if (contents.header.serial.empty())
    return s.Fail(kExitBadInput, o.file + ": the header names no serial number");
  if (const std::string problem = CreatedProblem(contents.header.created, s.env.utc_now());
      !problem.empty())
    return s.Fail(kExitBadInput, o.file + ": " + problem);
  for (const BackupProblem& p : contents.problems) {
    if (s.opts.json)
      s.Line(Json{{"file", o.file}, {"line", p.line}, {"error", p.message}});
    else
      s.env.err << o.file << " line " << p.line << ": " << p.message << "; left out\n";
  }
  return WithVault(s, o, vault::Access::CreateIfMissing,
                   [&](Vault& vault) { return Import(s, o, contents, vault); });
}

}  // namespace tolvex::cli

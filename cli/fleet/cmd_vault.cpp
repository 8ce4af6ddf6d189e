// vault list, export and import: the vault without any reader.
#include <fstream>

#include "cli/backup_file.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/safe_file.h"

namespace tolvex::cli {
namespace {

Json ReaderJson(const VaultReader& r) {
  return Json{{"name", r.name},           {"serial", r.id.serial},
              {"address", r.id.address},  {"firmware", r.id.firmware},
              {"last_seen", r.last_seen}, {"records", r.records}};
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

}  // namespace

int RunVaultList(Session& s, const VaultOptions& o) {
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::Existing, vault)) return rc;
  const auto readers = vault->Readers();
  std::string text;
  int records = 0;
  for (const VaultReader& r : readers) {
    records += r.records;
    const int pushes = vault->Pushes(r.id.serial);
    if (s.opts.json) {
      Json j = ReaderJson(r);
      j["pushes"] = pushes;
      s.Line(j);
      continue;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-16s %-8s  address %-2s  firmware %-8s  %4d records  %4d "
                  "pushes  last seen %s\n",
                  (r.name.empty() ? "-" : r.name).c_str(), PlainText(r.id.serial).c_str(),
                  PlainText(r.id.address).c_str(), PlainText(r.id.firmware).c_str(), r.records,
                  pushes, r.last_seen.c_str());
    text += line;
  }
  text += std::to_string(readers.size()) + " readers, " + std::to_string(records) + " records";
  return s.Finish(
      kExitOk, Json{{"vault", o.vault}, {"readers", readers.size()}, {"records", records}}, text);
}

int RunVaultExport(Session& s, const VaultOptions& o) {
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::Existing, vault)) return rc;
  std::string error;
  const auto seal = SealFromOptions(s.env, s.opts.age, o.output, error);
  if (!error.empty()) return s.Fail(kExitBadInput, error);
  const auto reader = vault->FindReader(o.reader);
  if (!reader) return s.Fail(kExitBadInput, "the vault knows no reader \"" + o.reader + "\"");
  const auto records = vault->LatestRecords(reader->id.serial);
  // The header says when the newest of the records was read.
  std::string newest;
  for (const auto& r : records) newest = std::max(newest, r.read_at);
  std::string text = HeaderLine({reader->id.serial, reader->id.address, reader->id.firmware,
                                 reader->name, "", newest}) +
                     "\n";
  for (const auto& r : records) text += RecordLine(r.record) + "\n";
  text += EndLine(int(records.size()), {}) + "\n";
  if (const std::string error = WriteWhole(o.output, text, seal.get()); !error.empty())
    return s.Fail(kExitBadInput, error);
  return s.Finish(
      kExitOk, Json{{"file", o.output}, {"serial", reader->id.serial}, {"records", records.size()}},
      "export of " + (reader->name.empty() ? reader->id.serial : reader->name) + " (serial " +
          PlainText(reader->id.serial) + ") to " + o.output + ": " +
          std::to_string(records.size()) + " records");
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
  for (const BackupProblem& p : contents.problems) {
    if (s.opts.json)
      s.Line(Json{{"file", o.file}, {"line", p.line}, {"error", p.message}});
    else
      s.env.err << o.file << " line " << p.line << ": " << p.message << "; left out\n";
  }
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::CreateIfMissing, vault)) return rc;
  const std::string now = s.env.utc_now();
  const std::string read_at = contents.header.created.empty() ? now : contents.header.created;
  const BackupHeader& h = contents.header;
  vault->SawReader({h.serial, h.address, h.firmware}, "", read_at);
  const int64_t run = vault->BeginRun("import", now);
  for (const BackupRecord& r : contents.records) vault->AddRecord(h.serial, r.record, run, read_at);
  vault->EndRun(run, contents.problems.empty() ? "complete" : "bad lines left out", now);
  const std::string text =
      "import of " + o.file + " (serial " + PlainText(h.serial) +
      "): " + std::to_string(contents.records.size()) + " records" +
      (contents.problems.empty()
           ? ""
           : "; " + std::to_string(contents.problems.size()) + " bad lines left out");
  const Json j{{"file", o.file},
               {"serial", h.serial},
               {"records", contents.records.size()},
               {"bad_lines", contents.problems.size()}};
  if (!contents.problems.empty()) return s.Fail(kExitBadInput, text, j);
  return s.Finish(kExitOk, j, text);
}

}  // namespace tolvex::cli

// fleet push: one reader's records, as the vault holds them, into others,
// side by side, each with the same writing of fingers as `tolvex restore`.
#include <map>
#include <set>

#include "cli/backup_file.h"
#include "cli/finger_range.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/vault_access.h"

namespace tolvex::cli {
namespace {

// The targets --to names (all: every entry but the source's own name), in
// the inventory's order.
int ChooseTargets(Session& s, const FleetOptions& o, const std::vector<InventoryEntry>& inventory,
                  const VaultReader& source, std::vector<InventoryEntry>& targets) {
  if (o.to == "all") {
    for (const auto& e : inventory)
      if (e.name != o.from && e.name != source.name) targets.push_back(e);
  } else {
    const std::vector<std::string> names = SplitNames(o.to);
    for (const std::string& name : names)
      if (std::none_of(inventory.begin(), inventory.end(),
                       [&](const InventoryEntry& e) { return e.name == name; }))
        return s.Fail(kExitBadInput, "--to: \"" + name + "\" is not in " + o.inventory);
    for (const auto& e : inventory)
      if (std::find(names.begin(), names.end(), e.name) != names.end()) targets.push_back(e);
  }
  if (targets.empty()) return s.Fail(kExitBadInput, "--to names no reader other than the source");
  return kExitOk;
}

// The source's newest records of the fingers asked for. A blank one (the
// finger deleted at the source) is never written; with --mirror it is kept,
// to delete that finger on the targets.
// A record whose hash no longer matches (changed in the file) is refused
// and named in damaged: the push writes the rest and ends with 1.
int SourceRecords(Session& s, const FleetOptions& o, Vault& vault, const VaultReader& source,
                  const std::vector<int>& fingers, std::vector<VaultRecord>& out,
                  std::vector<std::string>& damaged) {
  const std::set<int> wanted(fingers.begin(), fingers.end());
  std::vector<int> others, deleted;
  for (VaultRecord& r : vault.LatestRecords(source.id.serial)) {
    const bool blank = IsBlankTemplate(r.record.blocks);
    if (!wanted.count(r.record.number)) {
      if (!blank) others.push_back(r.record.number);
    } else if (!r.intact) {
      damaged.push_back(DamagedRecordText(source, r));
      s.Note("tolvex: " + damaged.back());
    } else if (!blank || o.mirror) {
      out.push_back(std::move(r));
    } else {
      deleted.push_back(r.record.number);
    }
  }
  if (!out.empty()) return kExitOk;
  if (!damaged.empty()) return s.Fail(kExitReaderFailed, "nothing to push; nothing written");
  std::string text = "the vault holds no records of " + o.from + " to push";
  if (!deleted.empty())
    text = "the vault's newest records of " + o.from + " of fingers " + RangeText(deleted) +
           " are blank (deleted there), and blank records are never written; --mirror deletes "
           "those fingers on the targets";
  else if (!others.empty())
    text = "the vault holds no records of " + o.from + " among fingers " + o.fingers +
           "; it holds " + Count(others.size(), "record", "records") + " of it, of fingers " +
           RangeText(others);
  return s.Fail(kExitBadInput, text);
}

// The firmware a record was read under.
std::string RecordFirmware(const VaultRecord& r, const VaultReader& source) {
  return r.firmware.empty() ? source.id.firmware : r.firmware;
}

// Before anything is written: a target that is the source reader itself
// (found by serial, under whatever name), or whose firmware differs from
// the firmware the records were read under, is refused; --force writes
// across firmware, never into the source.
int Guard(FleetRun& run, const VaultReader& source, const std::vector<VaultRecord>& records,
          std::vector<char>& forced) {
  std::vector<std::string> refused;
  bool firmware = false;
  forced.assign(run.entries.size(), 0);
  for (size_t i = 0; i < run.entries.size(); ++i) {
    if (!run.sightings[i].found) continue;
    const ReaderIdentity& id = run.sightings[i].id;
    if (id.serial == source.id.serial) {
      refused.push_back(run.entries[i].name + " is the source reader itself (serial " +
                        PlainText(id.serial) + ")");
      continue;
    }
    std::map<std::string, std::vector<int>> other;  // firmware -> fingers
    for (const VaultRecord& r : records)
      if (RecordFirmware(r, source) != id.firmware)
        other[RecordFirmware(r, source)].push_back(r.record.number);
    if (other.empty()) continue;
    std::string why = run.entries[i].name + " has firmware " + PlainText(id.firmware);
    for (const auto& [fw, numbers] : other)
      why += ", the records of fingers " + RangeText(numbers) + " were read under " + PlainText(fw);
    if (run.o.force) {
      forced[i] = 1;
      run.s.Note("tolvex: --force: writing to " + why);
    } else {
      firmware = true;
      refused.push_back(why);
    }
  }
  if (refused.empty()) return kExitOk;
  run.board.Clear();
  std::string text;
  for (const auto& r : refused) text += (text.empty() ? "" : "; ") + r;
  if (firmware) text += " (templates may not match across firmware; --force writes anyway)";
  return run.s.Fail(kExitBadInput, text + "; nothing written", Json{{"refused", refused}});
}

void PushOne(FleetRun& run, Vault& vault, int64_t run_id, const std::vector<VaultRecord>& records,
             bool forced, size_t i) {
  Session& s = run.s;
  const InventoryEntry& entry = run.entries[i];
  const int total = int(records.size());
  // No other station writes to it or reads it meanwhile.
  if (!run.Hold(i)) return;
  FleetReader r(s.env, run.Known(i));
  run.board.Update(i, 0, total, 0, "connecting");
  if (!run.Reconnect(i, r)) return;
  const std::string serial = r.identity().serial;
  std::map<int, const VaultRecord*> by_finger;
  std::vector<FingerRecord> plain;
  for (const VaultRecord& rec : records) {
    by_finger[rec.record.number] = &rec;
    plain.push_back(rec.record);
  }
  WriteOptions w;
  w.verify = run.o.verify;
  // What the target holds is judged by reading it now: a finger that
  // already holds the record is left alone, whatever the journal says.
  w.skip_held = true;
  w.blank = run.o.mirror ? BlankRecords::Delete : BlankRecords::Skip;
  w.written = [&](const FingerRecord& rec, bool verified) {
    vault.JournalPush(run_id, serial, *by_finger.at(rec.number), verified, s.env.utc_now());
  };
  const uint32_t started = r.clock().Now();
  WriteOutcome got;
  std::string vault_error;
  try {
    vault.SawReader(r.identity(), entry.name, s.env.utc_now(), entry.where, r.settings());
    got = WriteFingers(r.client(), plain, w, run.Steps(i, total, "writing", started, r.clock()));
  } catch (const VaultError& e) {
    run.VaultFailed(e);
    vault_error = std::string("vault: ") + e.what();
    got.output_failed = true;
  }
  r.Close();

  ReaderReport& rep = run.reports[i];
  rep.ok = got.Ended() && got.failed.empty() && got.mismatched.empty();
  rep.interrupted = got.interrupted;
  rep.json = IdentityJson(entry, r.identity(), r.settings());
  rep.json["written"] = got.written;
  rep.json["already_done"] = got.held;
  rep.json["failed"] = got.failed;
  if (run.o.verify) rep.json["unverified"] = got.mismatched;
  if (run.o.mirror) rep.json["deleted"] = got.deleted;
  if (forced)
    rep.json["forced"] = "firmware " + r.identity().firmware + " differs from the records'";
  rep.text = ReaderTitle(entry, r.identity()) + ": " + std::to_string(got.written) + " written";
  if (run.o.verify)
    rep.text += ", " + std::to_string(got.written - int(got.mismatched.size())) + " verified";
  if (got.held) rep.text += ", " + std::to_string(got.held) + " already as in the vault";
  if (run.o.mirror)
    rep.text += ", " + std::to_string(got.deleted.size()) + " deleted" +
                (got.deleted.empty() ? "" : " (" + NumberList(got.deleted) + ")");
  if (!got.failed.empty()) rep.text += "; failed: " + NumberList(got.failed);
  if (!got.mismatched.empty()) rep.text += "; not verified: " + NumberList(got.mismatched);
  if (got.lost) {
    rep.json["error"] = "the reader stopped answering";
    rep.text += "; the reader stopped answering (run again to resume)";
  }
  if (!vault_error.empty()) {
    rep.json["error"] = vault_error;
    rep.text += "; " + vault_error;
  }
  if (got.interrupted) rep.text += "; interrupted";
  run.board.Update(i, total, total, PerSecond(got.written, r.clock().Now() - started),
                   rep.ok ? "done" : "failed");
}

}  // namespace

int RunFleetPush(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> inventory;
  if (int rc = LoadInventory(s, o, inventory)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o, vault::Access::Existing, vault)) return rc;
  // A sealed vault's records are pushed only opened with the identity:
  // settled before any reader is touched.
  try {
    if (int rc = OpenRecordsWithIdentity(s, *vault)) return rc;
  } catch (const VaultError& e) {
    return VaultFailed(s, o.vault, e, true);
  }
  int rc = kExitOk;
  const auto source = FindSource(s, *vault, o.from, rc);
  if (!source) return rc;
  std::vector<InventoryEntry> targets;
  if ((rc = ChooseTargets(s, o, inventory, *source, targets))) return rc;
  std::vector<VaultRecord> records;
  std::vector<std::string> damaged;
  if ((rc = SourceRecords(s, o, *vault, *source, *fingers, records, damaged))) return rc;

  // First every target is found and identified; only when all may be
  // written is anything written.
  FleetRun run(s, o, std::move(targets));
  run.holding_vault = vault.get();
  run.IdentifyAll();
  std::vector<char> forced;
  if ((rc = Guard(run, *source, records, forced))) return rc;

  const std::string what = "fleet push from " + o.from;
  Json summary{{"command", "fleet push"},
               {"from", o.from},
               {"serial", source->id.serial},
               {"records", records.size()}};
  int64_t run_id = 0;
  try {
    run_id = vault->BeginRun("push", s.env.utc_now());
  } catch (const VaultError& e) {
    return run.FinishOnVaultError(e, what, summary, false);
  }
  summary["run"] = run_id;
  for (const std::string& d : damaged) run.Problem(d);
  run.ForEachFound([&](size_t i) { PushOne(run, *vault, run_id, records, forced[i], i); });
  try {
    // Ended as far as the vault allows.
    vault->EndRun(run_id, RunOutcome(run.reports, run.interrupted), s.env.utc_now());
  } catch (const VaultError& e) {
    run.VaultFailed(e);
  }
  return run.Finish(what, summary);
}

}  // namespace tolvex::cli

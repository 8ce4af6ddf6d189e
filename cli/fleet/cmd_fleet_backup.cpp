// fleet backup: every reader of the inventory into the vault, side by side,
// each with the same reading of fingers as `tolvex backup`.
#include <algorithm>
#include <map>

#include "cli/backup_file.h"
#include "cli/finger_range.h"
#include "cli/fleet/fleet_commands.h"

namespace tolvex::cli {
namespace {

// Fingers whose newest stored record is not blank: a blank read there is a
// deletion, and is stored even under --skip-blank, so that a push does not
// spread a template the reader no longer holds.
std::map<int, bool> StoredNotBlank(Vault& vault, const std::string& serial) {
  std::map<int, bool> out;
  for (const VaultRecord& r : vault.LatestRecords(serial))
    out[r.record.number] = !r.blank;  // known without the content of a sealed record
  return out;
}

void BackupOne(FleetRun& run, Vault& vault, int64_t run_id, const std::vector<int>& fingers,
               size_t i) {
  Session& s = run.s;
  const InventoryEntry& entry = run.entries[i];
  const int total = int(fingers.size());
  // No other station reads it into the vault meanwhile.
  if (!run.Hold(i)) return;
  FleetReader r(s.env, run.Known(i));
  run.board.Update(i, 0, total, 0, "connecting");
  if (!run.Reconnect(i, r)) return;
  const std::string serial = r.identity().serial;
  ReaderReport& rep = run.reports[i];
  ReadOutcome got;
  int kept = 0;
  std::string vault_error;
  const uint32_t started = r.clock().Now();
  try {
    vault.SawReader(r.identity(), entry.name, s.env.utc_now(), entry.where, r.settings());
    const std::map<int, bool> not_blank = StoredNotBlank(vault, serial);
    const auto skip_blank = [&](int n) {
      const auto it = not_blank.find(n);
      return run.o.skip_blank && (it == not_blank.end() || !it->second);
    };
    // Each finger its own transaction: what was read is kept however the
    // run ends.
    got = ReadFingers(
        r.client(), fingers, skip_blank, run.Steps(i, total, "reading", started, r.clock()),
        [&](const FingerRecord& record) {
          vault.AddRecord(serial, record, run_id, s.env.utc_now(), r.identity().firmware);
          ++kept;
          return true;
        });
  } catch (const VaultError& e) {
    run.VaultFailed(e);
    vault_error = std::string("vault: ") + e.what();
    // The report counts what the vault committed before it failed.
    got.records = kept;
    got.not_kept = true;
  }
  r.Close();
  const bool complete = got.Ended() && vault_error.empty();
  if (vault_error.empty()) {
    try {
      // What the vault keeps of this reader's part of the run: the fingers
      // asked that were not read, failed or never reached.
      std::vector<int> not_read = got.failed;
      const size_t reached = size_t(got.records + got.skipped) + got.failed.size();
      not_read.insert(not_read.end(), fingers.begin() + long(std::min(reached, fingers.size())),
                      fingers.end());
      vault.EndReaderRun(run_id, serial, complete && got.failed.empty(), not_read, s.env.utc_now());
    } catch (const VaultError& e) {
      run.VaultFailed(e);
      vault_error = std::string("vault: ") + e.what();
    }
  }
  rep.ok = complete && got.failed.empty();
  rep.interrupted = got.interrupted;
  rep.json = IdentityJson(entry, r.identity(), r.settings());
  rep.json["records"] = got.records;
  rep.json["blank_skipped"] = got.skipped;
  rep.json["failed"] = got.failed;
  rep.json["complete"] = complete;
  rep.text =
      ReaderTitle(entry, r.identity()) + ": " + Count(size_t(got.records), "record", "records");
  if (run.o.skip_blank) rep.text += ", " + std::to_string(got.skipped) + " blank left out";
  if (!got.failed.empty()) rep.text += "; failed: " + NumberList(got.failed);
  if (got.lost) rep.json["error"] = "the reader stopped answering";
  if (!vault_error.empty()) rep.json["error"] = vault_error;
  if (rep.json.contains("error")) rep.text += "; " + rep.json["error"].get<std::string>();
  if (got.interrupted) rep.text += "; interrupted";
  run.board.Update(i, got.records + got.skipped + int(got.failed.size()), total,
                   PerSecond(got.records, r.clock().Now() - started), rep.ok ? "done" : "failed");
}

}  // namespace

int RunFleetBackup(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o, vault::Access::CreateIfMissing, vault)) return rc;
  FleetRun run(s, o, std::move(readers));
  const std::string shown = vault::ShownLocation(o.vault);
  const std::string what = "fleet backup to " + shown;
  Json summary{{"command", "fleet backup"}, {"vault", shown}};
  int64_t run_id = 0;
  try {
    run_id = vault->BeginRun("backup", s.env.utc_now());
  } catch (const VaultError& e) {
    return run.FinishOnVaultError(e, what, summary, false);
  }
  summary["run"] = run_id;
  run.holding_vault = vault.get();
  run.IdentifyAll();
  run.ForEachFound([&](size_t i) { BackupOne(run, *vault, run_id, *fingers, i); });
  try {
    // Ended as far as the vault allows: after a vault failure it may
    // refuse this too, and the run stays without an end.
    vault->EndRun(run_id, RunOutcome(run.reports, run.interrupted), s.env.utc_now());
  } catch (const VaultError& e) {
    run.VaultFailed(e);
  }
  return run.Finish(what, summary);
}

}  // namespace tolvex::cli

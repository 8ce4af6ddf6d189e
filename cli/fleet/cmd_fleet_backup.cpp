// fleet scan and fleet backup: every reader of the inventory side by side,
// one worker each.
#include <atomic>

#include "cli/backup_file.h"
#include "cli/finger_range.h"
#include "cli/fleet/fleet_board.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/fleet_reader.h"
#include "cli/fleet/side_by_side.h"
#include "cli/reader_modes.h"

namespace tolvex::cli {
namespace {

std::vector<std::string> Names(const std::vector<InventoryEntry>& readers) {
  std::vector<std::string> names;
  for (const auto& r : readers) names.push_back(r.name);
  return names;
}

Json Identity(const FleetReader& r) {
  return Json{{"reader", r.entry().name},          {"where", r.entry().where},
              {"serial", r.identity().serial},     {"address", r.identity().address},
              {"firmware", r.identity().firmware}, {"settings", r.settings()}};
}

ReaderReport NotFound(const FleetReader& r) {
  ReaderReport rep;
  rep.json = Json{{"reader", r.entry().name},
                  {"where", r.entry().where},
                  {"found", false},
                  {"error", r.error()}};
  rep.text = r.entry().name + " (" + r.entry().where + "): " + r.error();
  return rep;
}

double PerSecond(int done, uint32_t elapsed_ms) {
  return elapsed_ms ? done * 1000.0 / elapsed_ms : 0;
}

}  // namespace

int RunFleetScan(Session& s, const FleetOptions& o) {
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  std::vector<ReaderReport> reports(readers.size());
  const auto failed = [&](size_t i, const std::string& why) {
    reports[i] = WorkerFailed(readers[i], why);
  };
  FleetBoard board(s.env.err, s.env.err_is_terminal && !s.opts.json, Names(readers));
  SideBySide(
      readers.size(),
      [&](size_t i) {
        FleetReader r(s.env, readers[i]);
        r.read_mode = true;
        board.Update(i, 0, 1, 0, "searching");
        if (!r.Connect()) {
          reports[i] = NotFound(r);
          board.Update(i, 1, 1, 0, "not found");
          return;
        }
        r.Close();
        board.Update(i, 1, 1, 0, "found");
        ReaderReport& rep = reports[i];
        rep.ok = true;
        rep.json = Identity(r);
        rep.json["found"] = true;
        const std::string mode = ModeNameOf(r.mode_digits());
        rep.json["mode"] = mode;
        rep.text = r.entry().name + " (" + r.entry().where + "): serial " +
                   PlainText(r.identity().serial) + ", address " + PlainText(r.identity().address) +
                   ", firmware " + PlainText(r.identity().firmware) + ", " + r.settings() +
                   (mode.empty() ? "" : ", " + mode);
      },
      failed);
  return Report(s, reports, false, "fleet scan", Json{{"command", "fleet scan"}});
}

int RunFleetBackup(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::CreateIfMissing, vault)) return rc;
  const int64_t run = vault->BeginRun("backup", s.env.utc_now());

  std::vector<ReaderReport> reports(readers.size());
  const auto failed = [&](size_t i, const std::string& why) {
    reports[i] = WorkerFailed(readers[i], why);
  };
  std::atomic<bool> interrupted{false};
  const int total = int(fingers->size());
  FleetBoard board(s.env.err, s.env.err_is_terminal && !s.opts.json, Names(readers));
  SideBySide(
      readers.size(),
      [&](size_t i) {
        FleetReader r(s.env, readers[i]);
        board.Update(i, 0, total, 0, "connecting");
        if (!r.Connect()) {
          reports[i] = NotFound(r);
          board.Update(i, 0, total, 0, "failed");
          return;
        }
        const std::string serial = r.identity().serial;
        std::vector<int> bad;
        int stored = 0, blank = 0, done = 0;
        bool lost = false;
        std::string vault_error;
        const uint32_t started = r.clock().Now();
        try {
          vault->SawReader(r.identity(), readers[i].name, s.env.utc_now(), readers[i].where,
                           r.settings());
          for (int n : *fingers) {
            if (s.Stopped()) {
              interrupted = true;
              break;
            }
            board.Update(i, done, total, PerSecond(done, r.clock().Now() - started), "reading");
            ++done;
            const auto record = r.client().ReadRecord(n, IsWholeRecord);
            if (!record) {
              bad.push_back(n);
              if (!r.StillAnswers()) {
                lost = true;
                break;
              }
            } else if (o.skip_blank && IsBlankTemplate(record->blocks)) {
              ++blank;
            } else {
              // Each finger its own transaction: what was read is kept however
              // the run ends.
              vault->AddRecord(serial, *record, run, s.env.utc_now(), r.identity().firmware);
              ++stored;
            }
          }
        } catch (const std::exception& e) {
          vault_error = std::string("vault: ") + e.what();
        }
        r.Close();
        ReaderReport& rep = reports[i];
        const bool complete = !lost && !interrupted && vault_error.empty() && done == total;
        rep.ok = complete && bad.empty();
        try {
          // What the vault keeps of this reader's part of the run: the
          // fingers asked that were not read, failed or never reached.
          std::vector<int> not_read = bad;
          not_read.insert(not_read.end(), fingers->begin() + done, fingers->end());
          vault->EndReaderRun(run, serial, complete && bad.empty(), not_read, s.env.utc_now());
        } catch (const VaultError& e) {
          if (vault_error.empty()) vault_error = std::string("vault: ") + e.what();
        }
        rep.json = Identity(r);
        rep.json["found"] = true;
        rep.json["records"] = stored;
        rep.json["blank_skipped"] = blank;
        rep.json["failed"] = bad;
        rep.json["complete"] = complete;
        rep.text = readers[i].name + " (serial " + PlainText(serial) +
                   "): " + std::to_string(stored) + " records";
        if (o.skip_blank) rep.text += ", " + std::to_string(blank) + " blank left out";
        if (!bad.empty()) rep.text += "; failed: " + NumberList(bad);
        if (lost) rep.json["error"] = "the reader stopped answering";
        if (!vault_error.empty()) rep.json["error"] = vault_error;
        if (rep.json.contains("error")) rep.text += "; " + rep.json["error"].get<std::string>();
        board.Update(i, done, total, PerSecond(done, r.clock().Now() - started),
                     rep.ok ? "done" : "failed");
      },
      failed);

  vault->EndRun(run, RunOutcome(reports, interrupted), s.env.utc_now());
  return Report(s, reports, interrupted, "fleet backup to " + o.vault,
                Json{{"command", "fleet backup"}, {"vault", o.vault}, {"run", run}});
}

}  // namespace tolvex::cli

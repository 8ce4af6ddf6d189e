// fleet push and fleet verify: the vault's records of one reader against
// many, side by side.
#include <atomic>
#include <set>

#include "cli/backup_file.h"
#include "cli/finger_range.h"
#include "cli/fleet/fleet_board.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/fleet/fleet_reader.h"
#include "cli/fleet/side_by_side.h"

namespace tolvex::cli {
namespace {

std::vector<std::string> Names(const std::vector<InventoryEntry>& readers) {
  std::vector<std::string> names;
  for (const auto& r : readers) names.push_back(r.name);
  return names;
}

// The source's newest records of the fingers asked for.
std::vector<VaultRecord> Wanted(Vault& vault, const std::string& serial,
                                const std::vector<int>& fingers, bool drop_blank) {
  const std::set<int> wanted(fingers.begin(), fingers.end());
  std::vector<VaultRecord> out;
  for (VaultRecord& r : vault.LatestRecords(serial))
    if (wanted.count(r.record.number) && !(drop_blank && IsBlankTemplate(r.record.blocks)))
      out.push_back(std::move(r));
  return out;
}

// The source by inventory name (as the vault last saw it) or serial number.
std::optional<VaultReader> FindSource(Session& s, Vault& vault, const std::string& from, int& rc) {
  auto source = vault.FindReader(from);
  if (!source)
    rc = s.Fail(kExitBadInput, "the vault knows no reader \"" + from +
                                   "\" (by name or serial); run fleet backup first");
  return source;
}

Json Identity(const FleetReader& r) {
  return Json{{"reader", r.entry().name},
              {"serial", r.identity().serial},
              {"firmware", r.identity().firmware}};
}

double PerSecond(int done, uint32_t elapsed_ms) {
  return elapsed_ms ? done * 1000.0 / elapsed_ms : 0;
}

}  // namespace

int RunFleetPush(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> inventory;
  if (int rc = LoadInventory(s, o, inventory)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::Existing, vault)) return rc;
  int rc = kExitOk;
  const auto source = FindSource(s, *vault, o.from, rc);
  if (!source) return rc;

  std::vector<InventoryEntry> targets;
  if (o.to == "all") {
    for (const auto& e : inventory)
      if (e.name != o.from && e.name != source->name) targets.push_back(e);
  } else {
    for (const std::string& name : SplitNames(o.to)) {
      const auto it = std::find_if(inventory.begin(), inventory.end(),
                                   [&](const InventoryEntry& e) { return e.name == name; });
      if (it == inventory.end())
        return s.Fail(kExitBadInput, "--to: \"" + name + "\" is not in " + o.inventory);
      targets.push_back(*it);
    }
  }
  if (targets.empty()) return s.Fail(kExitBadInput, "--to names no reader other than the source");
  // Blank slots are not records: writing one would wipe a finger the
  // target has of its own.
  const std::vector<VaultRecord> records = Wanted(*vault, source->id.serial, *fingers, true);
  if (records.empty())
    return s.Fail(kExitBadInput, "the vault holds no records of " + o.from + " to push");

  // First every target is found and identified; only when all may be
  // written is anything written.
  std::vector<std::unique_ptr<FleetReader>> readers;
  for (const auto& t : targets) readers.push_back(std::make_unique<FleetReader>(s.env, t));
  std::vector<ReaderReport> reports(targets.size());
  const auto failed = [&](size_t i, const std::string& why) {
    reports[i] = WorkerFailed(targets[i], why);
    readers[i]->Close();
  };
  FleetBoard board(s.env.err, s.env.err_is_terminal && !s.opts.json, Names(targets));
  // One byte each: the workers set their own at once.
  std::vector<char> reachable(targets.size(), 0);
  const int total = int(records.size());
  SideBySide(
      targets.size(),
      [&](size_t i) {
        board.Update(i, 0, total, 0, "connecting");
        if (!readers[i]->Connect()) {
          reports[i] = WorkerFailed(targets[i], readers[i]->error());
          board.Update(i, 0, total, 0, "failed");
          return;
        }
        reachable[i] = 1;
        board.Update(i, 0, total, 0, "found");
      },
      failed);

  std::vector<std::string> refused;
  std::vector<char> forced(targets.size(), 0);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!reachable[i]) continue;
    const ReaderIdentity& id = readers[i]->identity();
    if (id.serial == source->id.serial) {
      refused.push_back(targets[i].name + " is the source reader itself");
    } else if (id.firmware != source->id.firmware) {
      const std::string why = targets[i].name + " has firmware " + PlainText(id.firmware) +
                              ", the source " + PlainText(source->id.firmware);
      if (!o.force) {
        refused.push_back(why);
      } else {
        forced[i] = 1;
        s.Note("tolvex: --force: writing to " + why);
      }
    }
  }
  if (!refused.empty()) {
    for (auto& r : readers) r->Close();
    std::string text;
    for (const auto& r : refused) text += (text.empty() ? "" : "; ") + r;
    return s.Fail(kExitBadInput,
                  text +
                      (o.force ? ""
                               : " (templates may not match across firmware; --force "
                                 "writes anyway)") +
                      "; nothing written",
                  Json{{"refused", refused}});
  }

  const int64_t run = vault->BeginRun("push", s.env.utc_now());
  std::atomic<bool> interrupted{false};
  SideBySide(
      targets.size(),
      [&](size_t i) {
        if (!reachable[i]) return;
        FleetReader& r = *readers[i];
        const std::string serial = r.identity().serial;
        vault->SawReader(r.identity(), targets[i].name, s.env.utc_now());
        std::vector<int> bad, unverified;
        int written = 0, skipped = 0, done = 0;
        bool lost = false;
        const uint32_t started = r.clock().Now();
        for (const VaultRecord& rec : records) {
          if (s.Stopped()) {
            interrupted = true;
            break;
          }
          board.Update(i, done, total, PerSecond(done, r.clock().Now() - started), "writing");
          ++done;
          // Resuming: what the journal shows written and read back the same
          // is not written again.
          if (vault->WrittenAndVerified(serial, rec.record.number, rec.sha256)) {
            ++skipped;
            continue;
          }
          if (!r.client().WriteRecord(rec.record)) {
            bad.push_back(rec.record.number);
            if (!r.StillAnswers()) {
              lost = true;
              break;
            }
            continue;
          }
          ++written;
          bool verified = false;
          if (o.verify) {
            const auto back = r.client().ReadRecord(rec.record.number, IsWholeRecord);
            verified = back && RecordHash(*back) == rec.sha256;
            if (!verified) unverified.push_back(rec.record.number);
          }
          vault->JournalPush(run, serial, rec, verified, s.env.utc_now());
        }
        r.Close();
        ReaderReport& rep = reports[i];
        rep.ok = !lost && !interrupted && done == total && bad.empty() && unverified.empty();
        rep.json = Identity(r);
        rep.json["written"] = written;
        rep.json["already_done"] = skipped;
        rep.json["failed"] = bad;
        if (o.verify) rep.json["unverified"] = unverified;
        if (forced[i])
          rep.json["forced"] = "firmware " + r.identity().firmware + " differs from the source's";
        rep.text = targets[i].name + " (serial " + PlainText(serial) +
                   "): " + std::to_string(written) + " written";
        if (o.verify)
          rep.text += ", " + std::to_string(written - int(unverified.size())) + " verified";
        if (skipped) rep.text += ", " + std::to_string(skipped) + " already written and verified";
        if (!bad.empty()) rep.text += "; failed: " + NumberList(bad);
        if (!unverified.empty()) rep.text += "; not verified: " + NumberList(unverified);
        if (lost) {
          rep.json["error"] = "the reader stopped answering";
          rep.text += "; the reader stopped answering (run again to resume)";
        }
        board.Update(i, done, total, PerSecond(done, r.clock().Now() - started),
                     rep.ok ? "done" : "failed");
      },
      failed);

  vault->EndRun(run, RunOutcome(reports, interrupted), s.env.utc_now());
  return Report(s, reports, interrupted, "fleet push from " + o.from,
                Json{{"command", "fleet push"},
                     {"from", o.from},
                     {"serial", source->id.serial},
                     {"records", records.size()},
                     {"run", run}});
}

int RunFleetVerify(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o.vault, Vault::Access::Existing, vault)) return rc;
  std::optional<VaultReader> source;
  if (!o.from.empty()) {
    int rc = kExitOk;
    if (!(source = FindSource(s, *vault, o.from, rc))) return rc;
  }

  std::vector<ReaderReport> reports(readers.size());
  const auto failed = [&](size_t i, const std::string& why) {
    reports[i] = WorkerFailed(readers[i], why);
  };
  FleetBoard board(s.env.err, s.env.err_is_terminal && !s.opts.json, Names(readers));
  std::atomic<bool> interrupted{false};
  SideBySide(
      readers.size(),
      [&](size_t i) {
        FleetReader r(s.env, readers[i]);
        board.Update(i, 0, 0, 0, "connecting");
        if (!r.Connect()) {
          reports[i] = WorkerFailed(readers[i], r.error());
          board.Update(i, 0, 0, 0, "failed");
          return;
        }
        // Against the source's records (blank slots are never pushed), or
        // against this reader's own last backup (blank slots included).
        const std::string reference = source ? source->id.serial : r.identity().serial;
        const auto records = Wanted(*vault, reference, *fingers, source.has_value());
        ReaderReport& rep = reports[i];
        rep.json = Identity(r);
        if (records.empty()) {
          r.Close();
          rep.json["error"] = "the vault holds no records to compare with";
          rep.text = readers[i].name + " (serial " + PlainText(r.identity().serial) +
                     "): the vault holds no records to compare with";
          board.Update(i, 0, 0, 0, "nothing to compare");
          return;
        }
        const int total = int(records.size());
        std::vector<int> differ, unread;
        int done = 0;
        const uint32_t started = r.clock().Now();
        for (const VaultRecord& rec : records) {
          if (s.Stopped()) {
            interrupted = true;
            break;
          }
          board.Update(i, done, total, PerSecond(done, r.clock().Now() - started), "reading");
          ++done;
          const auto back = r.client().ReadRecord(rec.record.number, IsWholeRecord);
          if (!back)
            unread.push_back(rec.record.number);
          else if (RecordHash(*back) != rec.sha256)
            differ.push_back(rec.record.number);
          if (!back && !r.StillAnswers()) {
            rep.json["error"] = "the reader stopped answering";
            break;
          }
        }
        r.Close();
        rep.ok = done == total && differ.empty() && unread.empty() && !rep.json.contains("error");
        rep.json["compared"] = done;
        rep.json["differ"] = differ;
        rep.json["unreadable"] = unread;
        rep.text = readers[i].name + " (serial " + PlainText(r.identity().serial) +
                   "): " + std::to_string(done - int(differ.size() + unread.size())) + " of " +
                   std::to_string(total) + " records as in the vault";
        if (!differ.empty()) rep.text += "; differ: " + NumberList(differ);
        if (!unread.empty()) rep.text += "; unreadable: " + NumberList(unread);
        if (rep.json.contains("error")) rep.text += "; " + rep.json["error"].get<std::string>();
        board.Update(i, done, total, PerSecond(done, r.clock().Now() - started),
                     rep.ok ? "same" : "differs");
      },
      failed);
  Json summary{{"command", "fleet verify"}};
  if (source) summary["from"] = o.from;
  return Report(s, reports, interrupted, "fleet verify", summary);
}

}  // namespace tolvex::cli

// fleet verify: every reader read and compared with the vault, side by
// side; nothing is written.
#include <algorithm>
#include <map>
#include <set>

#include "cli/backup_file.h"
#include "cli/finger_range.h"
#include "cli/fleet/fleet_commands.h"

namespace tolvex::cli {
namespace {

// What each finger asked for should hold. Against --from: the source's
// records as push writes them (blank ones never are), and only those
// fingers. Against the reader's own backup: every finger asked for, one the
// vault holds no record of as blank.
// A record damaged in the file (its hash no longer matches) is named and
// not compared. Records are compared by their hash, which a sealed vault
// keeps readable: verify needs no identity.
struct Expected {
  std::vector<int> fingers;
  std::map<int, std::string> hashes;  // absent: blank
  std::vector<int> damaged;
  std::vector<std::string> damaged_text;
};

Expected ExpectedOf(Vault& vault, const VaultReader& reader, const std::vector<int>& fingers,
                    bool from_source) {
  Expected e;
  const std::set<int> wanted(fingers.begin(), fingers.end());
  for (const VaultRecord& r : vault.LatestRecords(reader.id.serial)) {
    if (!wanted.count(r.record.number)) continue;
    if (!r.intact) {
      e.damaged.push_back(r.record.number);
      e.damaged_text.push_back(DamagedRecordText(reader, r));
      continue;
    }
    if (from_source && r.blank) continue;
    e.hashes[r.record.number] = r.sha256;
  }
  if (from_source) {
    for (const auto& [n, hash] : e.hashes) e.fingers.push_back(n);
  } else {
    for (int n : fingers)
      if (std::find(e.damaged.begin(), e.damaged.end(), n) == e.damaged.end())
        e.fingers.push_back(n);
  }
  return e;
}

void VerifyOne(FleetRun& run, Vault& vault, const std::optional<VaultReader>& source,
               const std::vector<int>& fingers, size_t i) {
  Session& s = run.s;
  const InventoryEntry& entry = run.entries[i];
  // No other station changes it while it is compared.
  if (!run.Hold(i)) return;
  FleetReader r(s.env, run.Known(i));
  run.board.Update(i, 0, 0, 0, "connecting");
  if (!run.Reconnect(i, r)) return;
  ReaderReport& rep = run.reports[i];
  rep.json = IdentityJson(entry, r.identity(), r.settings());
  const std::string title = ReaderTitle(entry, r.identity());
  const std::optional<VaultReader> reference =
      source ? source : vault.FindReader(r.identity().serial);
  const bool known = reference.has_value();
  const Expected expected =
      known ? ExpectedOf(vault, *reference, fingers, source.has_value()) : Expected{};
  for (const std::string& d : expected.damaged_text) run.Problem(d);
  if (!known || (expected.fingers.empty() && expected.damaged.empty())) {
    r.Close();
    const std::string why = known
                                ? "the vault holds no records of " + run.o.from + " to compare with"
                                : "the vault holds no backup of this reader";
    rep.json["error"] = why;
    rep.text = title + ": " + why;
    run.board.Update(i, 0, 0, 0, "nothing to compare");
    return;
  }
  const int total = int(expected.fingers.size());
  std::vector<int> differ;
  const uint32_t started = r.clock().Now();
  const ReadOutcome got = ReadFingers(
      r.client(), expected.fingers, nullptr, run.Steps(i, total, "reading", started, r.clock()),
      [&](const FingerRecord& back) {
        const auto it = expected.hashes.find(back.number);
        const bool same = it == expected.hashes.end() ? IsBlankTemplate(back.blocks)
                                                      : RecordHash(back) == it->second;
        if (!same) differ.push_back(back.number);
        return true;
      });
  r.Close();
  const int compared = got.records + int(got.failed.size());
  rep.ok = got.Ended() && compared == total && differ.empty() && got.failed.empty() &&
           expected.damaged.empty();
  rep.interrupted = got.interrupted;
  rep.json["compared"] = compared;
  rep.json["differ"] = differ;
  rep.json["unreadable"] = got.failed;
  rep.json["damaged_in_vault"] = expected.damaged;
  if (got.lost) rep.json["error"] = "the reader stopped answering";
  rep.text = title + ": " + std::to_string(got.records - int(differ.size())) + " of " +
             Count(size_t(total), "record", "records") + " as in the vault";
  if (!differ.empty()) rep.text += "; differ: " + NumberList(differ);
  if (!got.failed.empty()) rep.text += "; unreadable: " + NumberList(got.failed);
  if (!expected.damaged.empty())
    rep.text += "; damaged in the vault, not compared: " + NumberList(expected.damaged);
  if (got.lost) rep.text += "; the reader stopped answering";
  if (got.interrupted) rep.text += "; interrupted";
  run.board.Update(i, compared, total, PerSecond(compared, r.clock().Now() - started),
                   rep.ok ? "same" : "differs");
}

}  // namespace

int RunFleetVerify(Session& s, const FleetOptions& o) {
  std::string error;
  const auto fingers = ParseFingerRange(o.fingers, error);
  if (!fingers) return s.Fail(kExitBadInput, error);
  std::vector<InventoryEntry> readers;
  if (int rc = LoadInventory(s, o, readers)) return rc;
  std::unique_ptr<Vault> vault;
  if (int rc = OpenVault(s, o, vault::Access::Existing, vault)) return rc;
  std::optional<VaultReader> source;
  if (!o.from.empty()) {
    int rc = kExitOk;
    if (!(source = FindSource(s, *vault, o.from, rc))) return rc;
  }
  FleetRun run(s, o, std::move(readers));
  run.holding_vault = vault.get();
  run.IdentifyAll();
  run.ForEachFound([&](size_t i) { VerifyOne(run, *vault, source, *fingers, i); });
  Json summary{{"command", "fleet verify"}};
  if (source) summary["from"] = o.from;
  return run.Finish("fleet verify", summary);
}

}  // namespace tolvex::cli

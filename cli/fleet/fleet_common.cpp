/*
 * Shared work of the fleet commands: the inventory is loaded and filtered, the vault is opened,
 * reports are built per reader, and the final summary is printed. A FleetRun drives a run.
 * IdentifyAll first finds every entry in parallel, holding its serial in the vault so that a
 * reader held by another station is left untouched. ForEachFound then runs the command's work on
 * each found reader, and Finish gives a report to entries never reached, clears the board and
 * prints everything. Reports, sightings and holds are vectors indexed by inventory position, and
 * the first vault failure is kept and stops further work.
 */
#include "cli/fleet/fleet_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tolvex::cli {

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  // Empty pieces are dropped and names are not trimmed, so "a,,b," gives {"a", "b"}.
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(part);
  return out;
}

std::vector<std::string> Names(const std::vector<InventoryEntry>& readers) {
  std::vector<std::string> names;
  for (const auto& r : readers) names.push_back(r.name);
  return names;
}

double PerSecond(int done, uint32_t elapsed_ms) {
  // Zero elapsed time gives 0, which the board shows as a blank rate. For example, 30 done in 1500
  // ms gives 20.0 per second.
  return elapsed_ms ? done * 1000.0 / elapsed_ms : 0;
}

Json IdentityJson(const InventoryEntry& entry, const ReaderIdentity& id,
                  const std::string& settings) {
  return Json{{"reader", entry.name}, {"where", entry.where},  {"found", true},
              {"serial", id.serial},  {"address", id.address}, {"firmware", id.firmware},
              {"settings", settings}};
}

std::string ReaderTitle(const InventoryEntry& entry, const ReaderIdentity& id) {
  return entry.name + " (serial " + PlainText(id.serial) + ")";
}

ReaderReport WorkerFailed(const InventoryEntry& entry, const std::string& why, Json more) {
  ReaderReport r;
  r.json = Json{{"reader", entry.name}, {"where", entry.where}, {"found", false}, {"error", why}};
  // The keys in more are set after the base keys, so they can replace reader, where, found or
  // error.
  for (auto& [k, v] : more.items()) r.json[k] = v;
  r.text = entry.name + " (" + entry.where + "): " + why;
  return r;
}

ReaderReport NotFound(const FleetReader& r) {
  ReaderReport rep = WorkerFailed(r.entry(), r.error(), r.problem());
  rep.interrupted = r.interrupted();
  return rep;
}

namespace {

// Why the inventory cannot be read, in the system's words; "" when it can.
std::string UnreadableInventory(const std::string& path) {
  std::error_code ec;
  // With the error_code form, a failed check counts only as "not a folder" and the read below is
  // still tried.
  if (std::filesystem::is_directory(path, ec)) return path + ": is a folder, not an inventory file";
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return "cannot read " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

int LoadInventory(Session& s, const FleetOptions& o, std::vector<InventoryEntry>& readers) {
  if (const std::string why = UnreadableInventory(o.inventory); !why.empty())
    return s.Fail(kExitBadInput, why);
  std::ifstream in(o.inventory, std::ios::binary);
  // The read stops at kMaxInventoryBytes + 1 bytes, so an over-long file reaches ReadInventory one
  // byte past the limit rather than cut exactly at it.
  std::string text(kMaxInventoryBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  InventoryPlaces places;
  places.resolve = s.env.resolve_place;
  const Inventory inventory = ReadInventory(text, places);
  // Any problem stops the load. Every problem is printed first, then one failure counts them, and
  // no reader has been contacted yet.
  if (!inventory.problems.empty()) {
    for (const InventoryProblem& p : inventory.problems) {
      if (s.opts.json)
        s.Line(Json{{"file", o.inventory}, {"line", p.line}, {"key", p.key}, {"error", p.message}});
      else
        s.env.err << "tolvex: " << o.inventory << ": " << ProblemText(p) << '\n';
    }
    return s.Fail(kExitBadInput, o.inventory + ": " +
                                     Count(inventory.problems.size(), "problem", "problems") +
                                     "; no reader was touched");
  }
  readers = inventory.readers;
  if (o.only.empty()) return kExitOk;
  std::vector<std::string> only = SplitNames(o.only);
  // Every --only name must appear in the inventory. The first unknown name fails the command, even
  // if other names are valid.
  for (const std::string& name : only)
    if (std::none_of(readers.begin(), readers.end(),
                     [&](const InventoryEntry& e) { return e.name == name; }))
      return s.Fail(kExitBadInput, "--only: \"" + name + "\" is not in " + o.inventory);
  // Each reader once, in the inventory's order, however --only lists them.
  std::erase_if(readers, [&](const InventoryEntry& e) {
    return std::find(only.begin(), only.end(), e.name) == only.end();
  });
  return kExitOk;
}

int OpenVault(Session& s, const FleetOptions& o, vault::Access access,
              std::unique_ptr<Vault>& vault) {
  std::string error;
  const std::string station = StationName(s.env, o.station, error);
  // StationName returns an empty name on failure and explains why in error.
  if (station.empty()) return s.Fail(kExitBadInput, error);
  try {
    vault = vault::OpenVault(o.vault, access, vault::kBusyFromEnvironment, station);
  } catch (const VaultError& e) {
    return s.Fail(kExitBadInput, std::string("vault refused: ") + e.what(),
                  Json{{"vault_error", VaultFailureName(e.kind())}});
  }
  return kExitOk;
}

std::optional<VaultReader> FindSource(Session& s, Vault& vault, const std::string& from, int& rc) {
  auto source = vault.FindReader(from);
  // rc is set only when the reader is unknown; otherwise it keeps the caller's value, so callers
  // test the returned optional.
  if (!source)
    rc = s.Fail(kExitBadInput, "the vault knows no reader \"" + from +
                                   "\" (by name or serial); run fleet backup first");
  return source;
}

std::string DamagedRecordText(const VaultReader& reader, const VaultRecord& record) {
  // Example: "the vault's record of door1 (serial X) finger 3, read T, does not match its hash:
  // damaged, refused". An unnamed reader drops the name and its space, and a non-empty refused
  // text replaces the hash phrase.
  return "the vault's record of " + (reader.name.empty() ? "" : reader.name + " ") + "(serial " +
         PlainText(reader.id.serial) + ") finger " + std::to_string(record.record.number) +
         ", read " + record.read_at + ", " +
         (record.refused.empty() ? "does not match its hash: damaged, refused" : record.refused);
}

std::string RunOutcome(const std::vector<ReaderReport>& reports, bool interrupted) {
  // An interruption outranks reader failures, whatever the reports say.
  if (interrupted) return "interrupted";
  for (const ReaderReport& r : reports)
    if (!r.ok) return "some readers failed";
  return "complete";
}

namespace {

// The readers' reports and the summary; problems (a vault failure, a
// damaged record) fail the run and are named in the summary.
int ReportWith(Session& s, const std::vector<ReaderReport>& reports, bool interrupted,
               const std::string& what, Json summary, const std::vector<std::string>& problems,
               int status_for_problems) {
  int failed = 0;
  // Every reader on standard output, failed or not: `> report.txt` holds
  // the whole report.
  for (const ReaderReport& r : reports) {
    failed += r.ok ? 0 : 1;
    if (s.opts.json)
      s.Line(r.json);
    else
      s.env.out << r.text << '\n';
  }
  s.env.out.flush();
  summary["readers"] = reports.size();
  summary["failed"] = failed;
  summary["interrupted"] = interrupted;
  // With 5 reports of which 2 failed, the text begins "what: 3 of " followed by the count of 5
  // readers, then "done".
  std::string text = what + ": " + std::to_string(reports.size() - size_t(failed)) + " of " +
                     Count(reports.size(), "reader", "readers") + " done";
  for (const std::string& p : problems) text += "; " + p;
  if (!problems.empty()) summary["problems"] = problems;
  // Precedence: an interruption first, then problems with the given status, then any failed
  // reader. Only a run with none of these finishes with kExitOk.
  if (interrupted) return s.Fail(kExitInterrupted, text + "; interrupted", summary);
  if (!problems.empty()) return s.Fail(status_for_problems, text, summary);
  if (failed) return s.Fail(kExitReaderFailed, text, summary);
  return s.Finish(kExitOk, summary, text);
}

}  // namespace

int Report(Session& s, const std::vector<ReaderReport>& reports, bool interrupted,
           const std::string& what, Json summary) {
  // Plain reports carry no problems, so the status for problems is never used here.
  return ReportWith(s, reports, interrupted, what, std::move(summary), {}, kExitReaderFailed);
}

FleetRun::FleetRun(Session& session, const FleetOptions& options, std::vector<InventoryEntry> list)
    : s(session),
      o(options),
      entries(std::move(list)),
      sightings(entries.size()),
      reports(entries.size()),
      reached(entries.size(), 0),
      board(s.env.err, s.env.err_is_terminal && !s.opts.json, Names(entries)),
      holds_(entries.size()),
      held_serials_(entries.size()) {}

bool FleetRun::Stopped() {
  // The flag is sticky: once the session reports a stop, it is never reset here.
  if (s.Stopped()) interrupted = true;
  return interrupted;
}

std::vector<Sighting> FleetRun::IdentifyAll(bool read_mode) {
  SideBySide(
      entries.size(), o.jobs,
      [&](size_t i) {
        if (Stopped()) return;
        // Marks that this entry's worker started at all.
        reached[i] = 1;
        // Another station may be working the reader now: the vault names
        // its serial by the inventory's name, and the reader is held before
        // this station opens it at all.
        if (holding_vault && !vault_failed) {
          try {
            const auto known = holding_vault->FindReader(entries[i].name);
            // Only a vault reader whose stored name equals the entry's name is held by serial. A
            // false result means another station holds it, and HoldSerial has already written the
            // report.
            if (known && known->name == entries[i].name && !HoldSerial(i, known->id.serial)) return;
          } catch (const VaultError& e) {
            VaultFailed(e);
            reports[i] = WorkerFailed(entries[i], "vault: " + std::string(e.what()));
            return;
          }
        }
        FleetReader r(s.env, entries[i]);
        r.read_mode = read_mode;
        board.Update(i, 0, 0, 0, "searching");
        // The stop test is passed in, so a search that is under way can end on an interruption.
        if (!r.Connect([this] { return Stopped(); })) {
          reports[i] = NotFound(r);
          board.Update(i, 0, 0, 0, r.interrupted() ? "interrupted" : "not found");
          return;
        }
        sightings[i] = {true, r.identity(), r.settings(), r.mode_digits()};
        board.Update(i, 0, 0, 0, "found");
      },
      [&](size_t i, const std::string& why) { reports[i] = WorkerFailed(entries[i], why); });

  // Readers not found are not worked: let go of them at once.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!sightings[i].found) Release(i);
  // One serial under two entries: neither can be trusted to be the door
  // its entry names.
  std::map<std::string, std::vector<size_t>> by_serial;
  for (size_t i = 0; i < entries.size(); ++i)
    if (sightings[i].found) by_serial[sightings[i].id.serial].push_back(i);
  // For example, if entries A and B both report serial X, both are marked not found and released,
  // and A's report names B and B's names A.
  for (const auto& [serial, list] : by_serial) {
    if (list.size() < 2) continue;
    for (size_t i : list) {
      std::vector<std::string> others;
      for (size_t j : list)
        if (j != i) others.push_back(entries[j].name);
      std::string names;
      for (const auto& n : others) names += (names.empty() ? "" : ", ") + n;
      sightings[i].found = false;
      Release(i);
      reports[i] = WorkerFailed(entries[i],
                                "reports serial " + PlainText(serial) + ", as " + names +
                                    " does: one reader under two entries? nothing of either "
                                    "was read or written",
                                Json{{"serial", serial}, {"same_serial_as", others}});
    }
  }
  return sightings;
}

void FleetRun::ForEachFound(const std::function<void(size_t)>& work) {
  SideBySide(
      entries.size(), o.jobs,
      [&](size_t i) {
        // Workers for readers not found, or started after any vault failure, do nothing and keep
        // their existing reports.
        if (!sightings[i].found || vault_failed) return;
        if (Stopped()) return;
        try {
          work(i);
        } catch (const VaultError& e) {
          VaultFailed(e);
          // A report the work already wrote is kept; only a blank one gets the vault error.
          if (reports[i].text.empty())
            reports[i] = WorkerFailed(entries[i], "vault: " + std::string(e.what()));
        }
        // The hold is released after the work, also when a VaultError ended it.
        Release(i);
      },
      [&](size_t i, const std::string& why) { reports[i] = WorkerFailed(entries[i], why); });
}

bool FleetRun::HoldSerial(size_t i, const std::string& serial) {
  // Without a holding vault, holds are not used. A serial held already for this entry needs no new
  // hold.
  if (!holding_vault || held_serials_[i] == serial) return true;
  // Any hold on an earlier serial is dropped before the new one is asked for.
  holds_[i].reset();
  held_serials_[i].clear();
  const std::string now = s.env.utc_now();
  vault::HeldReader hold = holding_vault->HoldReader(serial, now);
  if (hold.held()) {
    holds_[i].emplace(std::move(hold));
    held_serials_[i] = serial;
    return true;
  }
  const InventoryEntry& entry = entries[i];
  ReaderReport& rep = reports[i];
  rep.json = Json{{"reader", entry.name}, {"where", entry.where}, {"serial", serial}};
  rep.json["worked_by"] = hold.station();
  rep.json["since"] = hold.since();
  rep.json["error"] = WorkedByText(entry.name, hold.station(), hold.since(), now);
  // The report names the station holding the reader and since when; the entry is then left
  // untouched.
  rep.text = rep.json["error"].get<std::string>() + "; not touched";
  board.Update(i, 0, 0, 0, "busy");
  return false;
}

bool FleetRun::Hold(size_t i) {
  return HoldSerial(i, sightings[i].id.serial);
}

void FleetRun::Release(size_t i) {
  holds_[i].reset();
  held_serials_[i].clear();
}

bool FleetRun::Reconnect(size_t i, FleetReader& r) {
  if (!r.Connect([this] { return Stopped(); })) {
    reports[i] = NotFound(r);
    board.Update(i, 0, 0, 0, "failed");
    return false;
  }
  // A different serial at the same place is not worked: the connection is closed and the entry
  // fails, naming both serials.
  if (r.identity().serial != sightings[i].id.serial) {
    r.Close();
    reports[i] = WorkerFailed(entries[i], "another reader answers now: serial " +
                                              PlainText(r.identity().serial) + ", was " +
                                              PlainText(sightings[i].id.serial));
    board.Update(i, 0, 0, 0, "failed");
    return false;
  }
  return true;
}

InventoryEntry FleetRun::Known(size_t i) const {
  InventoryEntry e = entries[i];
  // The settings read when the reader was found replace those from the inventory.
  e.settings = sightings[i].settings;
  return e;
}

void FleetRun::FailUnreached(const std::string& why) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (reports[i].text.empty()) {
      reports[i] = WorkerFailed(entries[i], why);
      reports[i].interrupted = interrupted;
    }
}

TransferSteps FleetRun::Steps(size_t i, int total, const char* state, uint32_t started_ms,
                              Clock& clock) {
  TransferSteps t;
  t.stopped = [this] { return Stopped(); };
  // The clock is captured by reference, so it must outlive the returned steps. The second count
  // passed to progress is ignored, and total stays as given.
  t.progress = [this, i, total, state, started_ms, &clock](int done, int) {
    board.Update(i, done, total, PerSecond(done, clock.Now() - started_ms), state);
  };
  return t;
}

void FleetRun::VaultFailed(const VaultError& e) {
  std::lock_guard lock(mutex_);
  // Only the first vault error is kept for the summary; later ones just keep vault_failed set.
  if (!vault_error_) vault_error_ = e;
  vault_failed = true;
}

void FleetRun::Problem(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The same problem text from several workers is kept once, in first-seen order.
  if (std::find(problems_.begin(), problems_.end(), text) == problems_.end())
    problems_.push_back(text);
}

int FleetRun::Finish(const std::string& what, Json summary) {
  // The reason for unreached entries follows the run's state: an interruption first, then a vault
  // failure.
  FailUnreached(interrupted    ? "not started: interrupted"
                : vault_failed ? "not started: the vault failed"
                               : "not started");
  // The board goes first: nothing may move the cursor over the report.
  board.Clear();
  std::vector<std::string> problems = problems_;
  if (vault_error_) {
    summary["vault_error"] = VaultFailureName(vault_error_->kind());
    // The vault error leads the problem list, so the summary text names it first.
    problems.insert(problems.begin(), "vault: " + std::string(vault_error_->what()));
  }
  return ReportWith(s, reports, interrupted, what, std::move(summary), problems, kExitReaderFailed);
}

int FleetRun::FinishOnVaultError(const VaultError& e, const std::string& what, Json summary,
                                 bool readers_touched) {
  VaultFailed(e);
  // If no reader was touched, a vault failure is a plain refusal: it exits as bad input, prints no
  // per-reader reports, and puts vault_error in the summary.
  if (!readers_touched) {
    board.Clear();
    summary["vault_error"] = VaultFailureName(e.kind());
    return s.Fail(kExitBadInput, "vault refused: " + std::string(e.what()), summary);
  }
  return Finish(what, std::move(summary));
}

}  // namespace tolvex::cli

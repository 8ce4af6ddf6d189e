#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/finger_transfer.h"
#include "cli/fleet/fleet_board.h"
#include "cli/fleet/fleet_reader.h"
#include "cli/fleet/inventory.h"
#include "cli/fleet/side_by_side.h"
#include "cli/fleet/station.h"
#include "cli/fleet/vault_use.h"
#include "cli/session.h"

namespace tolvex::cli {

struct FleetOptions {
  std::string inventory;
  std::string vault;
  std::string fingers = "1-1000";
  bool skip_blank = false;
  bool verify = false;
  bool force = false;
  bool mirror = false;
  size_t jobs = kDefaultJobs;
  std::string only;  // comma-separated names; "" for every reader
  std::string from, to;
  std::string station;  // --station; "" for the machine's name
};

// Reads the inventory and keeps the readers --only names (all when empty),
// in the inventory's order. Prints every problem and returns 2 when there
// is any.
int LoadInventory(Session& s, const FleetOptions& o, std::vector<InventoryEntry>& readers);
// Opens the vault as the station --station names (the machine's name by
// default); prints the reason and returns 2 when it is refused.
int OpenVault(Session& s, const FleetOptions& o, vault::Access access,
              std::unique_ptr<Vault>& vault);
// The source of a push or verify by inventory name (as the vault last saw
// it) or serial number; prints why and sets rc when the vault knows none.
std::optional<VaultReader> FindSource(Session& s, Vault& vault, const std::string& from, int& rc);
// "the vault's record of door-1 (serial ...) finger 3, read at ..., does
// not match its hash": a record changed in the file since it was stored,
// or a sealed one refused (record.refused says why).
std::string DamagedRecordText(const VaultReader& reader, const VaultRecord& record);
// "a,b,c" to its parts, without empty ones.
std::vector<std::string> SplitNames(const std::string& text);
std::vector<std::string> Names(const std::vector<InventoryEntry>& readers);
double PerSecond(int done, uint32_t elapsed_ms);

// What a fleet command reports of one reader: a JSON object and a text line.
struct ReaderReport {
  bool ok = false;
  bool interrupted = false;  // cut short by a stop
  Json json = Json::object();
  std::string text;
};
// A reader's one JSON shape: name, where, serial, address, firmware and
// settings; each command adds its own counts.
Json IdentityJson(const InventoryEntry& entry, const ReaderIdentity& id,
                  const std::string& settings);
// "door-1 (serial 5A5A0001)" for a report line.
std::string ReaderTitle(const InventoryEntry& entry, const ReaderIdentity& id);
// The report of a reader that failed before any work: why, and for a port
// that did not open the port's problem by kind.
ReaderReport WorkerFailed(const InventoryEntry& entry, const std::string& why,
                          Json more = Json::object());
ReaderReport NotFound(const FleetReader& r);

// Prints the readers' reports (given in the inventory's order), then the
// summary, all on standard output; returns the run's exit status: 0 when
// every reader is ok, else 1 (130 when the run was interrupted).
int Report(Session& s, const std::vector<ReaderReport>& reports, bool interrupted,
           const std::string& what, Json summary);

// The outcome a run records in the vault: "interrupted", "complete" when
// every reader is ok, else "some readers failed".
std::string RunOutcome(const std::vector<ReaderReport>& reports, bool interrupted);

// What a run's first pass learnt of one entry.
struct Sighting {
  bool found = false;
  ReaderIdentity id;
  std::string settings, mode_digits;
};

// One fleet run: its readers, their board, the stop, and its reports.
class FleetRun {
 public:
  FleetRun(Session& s, const FleetOptions& o, std::vector<InventoryEntry> entries);

  // Finds and identifies every entry side by side (searching the settings
  // where the inventory gives none), then fails both entries of every pair
  // that reports one serial number: one reader under two entries would be
  // read or written twice at once. Returns what was found of each.
  std::vector<Sighting> IdentifyAll(bool read_mode = false);
  // Runs work(i) for each entry found and not failed, side by side; work
  // sets reports[i].
  void ForEachFound(const std::function<void(size_t)>& work);
  // Holds entry i's reader (by the serial identified) for this station
  // until Release(i); false, the report set naming the station that works
  // it, when another station held it past the busy wait. Throws VaultError.
  bool Hold(size_t i);
  void Release(size_t i);
  // Opens entry i again at the settings found, and checks that the reader
  // that answers is the one identified: false (and the report set) when not.
  bool Reconnect(size_t i, FleetReader& r);
  // Entry i with the settings its reader was found at.
  InventoryEntry Known(size_t i) const;
  // Marks the entries that were not reached as failed with why.
  void FailUnreached(const std::string& why);

  // The progress of one reader's fingers, and the stop check, for the
  // shared transfer loops.
  TransferSteps Steps(size_t i, int total, const char* state, uint32_t started_ms, Clock& clock);
  bool Stopped();

  // A vault failure met by a worker: its reader's report says so, and no
  // further reader is started (the vault would refuse it too).
  void VaultFailed(const VaultError& e);
  // A problem of the run as a whole (a damaged record refused): the run
  // ends with 1 and names it after the readers' reports.
  void Problem(const std::string& text);

  // Clears the board, then prints every report; a vault failure or a
  // problem of the run is named in the summary, and the status is 1.
  int Finish(const std::string& what, Json summary);
  // The vault failed outside any one reader (beginning or ending the run):
  // the reports gathered so far, then its reason; 1 when readers were
  // touched, 2 when not.
  int FinishOnVaultError(const VaultError& e, const std::string& what, Json summary,
                         bool readers_touched);

  Session& s;
  const FleetOptions& o;
  std::vector<InventoryEntry> entries;
  std::vector<Sighting> sightings;
  std::vector<ReaderReport> reports;
  std::vector<char> reached;  // the first pass took the entry up
  FleetBoard board;
  std::atomic<bool> interrupted{false};
  std::atomic<bool> vault_failed{false};
  // Set by the commands that work readers: each reader is then held in it
  // while it is worked, from before it is first opened when the vault
  // knows it by its inventory name already.
  Vault* holding_vault = nullptr;

 private:
  // Holds `serial` for entry i (replacing a hold of another serial);
  // false with the report set when another station works it.
  bool HoldSerial(size_t i, const std::string& serial);

  std::vector<std::optional<vault::HeldReader>> holds_;
  std::vector<std::string> held_serials_;
  std::mutex mutex_;
  std::optional<VaultError> vault_error_;
  std::vector<std::string> problems_;
};

}  // namespace tolvex::cli

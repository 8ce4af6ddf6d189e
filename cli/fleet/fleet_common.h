#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/fleet/inventory.h"
#include "cli/session.h"
#include "cli/vault/vault.h"

namespace tolvex::cli {

struct FleetOptions {
  std::string inventory;
  std::string vault;
  std::string fingers = "1-1000";
  bool skip_blank = false;
  bool verify = false;
  bool force = false;
  std::string only;  // comma-separated names; "" for every reader
  std::string from, to;
};

// Reads the inventory and keeps the readers --only names (all when empty).
// Prints every problem and returns 2 when there is any.
int LoadInventory(Session& s, const FleetOptions& o, std::vector<InventoryEntry>& readers);
// Opens the vault; prints the reason and returns 2 when it is refused.
int OpenVault(Session& s, const std::string& path, Vault::Access access,
              std::unique_ptr<Vault>& vault);
// "a,b,c" to its parts, without empty ones.
std::vector<std::string> SplitNames(const std::string& text);

// What a fleet command reports of one reader: a JSON object and a text line.
struct ReaderReport {
  bool ok = false;
  Json json = Json::object();
  std::string text;
};
// Prints the readers' reports in the inventory's order, then the summary;
// returns the run's exit status: 0 when every reader is ok, else 1 (130
// when the run was interrupted).
int Report(Session& s, const std::vector<ReaderReport>& reports, bool interrupted,
           const std::string& what, Json summary);

// The outcome a run records in the vault: "interrupted", "complete" when
// every reader is ok, else "some readers failed".
std::string RunOutcome(const std::vector<ReaderReport>& reports, bool interrupted);

// The report of a reader whose worker ended on an error.
ReaderReport WorkerFailed(const InventoryEntry& entry, const std::string& why);

// "1, 2, 5" for messages.
std::string NumberList(const std::vector<int>& numbers);

}  // namespace tolvex::cli

#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_env.h"
#include "cli/fleet/inventory.h"
#include "cli/fleet/vault_use.h"
#include "cli/text_out.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// One reader of a fleet run, in its worker: its own line and client. Its
// exchanges run in order on its one thread.
class FleetReader {
 public:
  FleetReader(CliEnv& env, const InventoryEntry& entry);
  ~FleetReader();

  // Gets the line, finds the settings (the inventory's, or the first of
  // the 14 that answers), opens the port, probes and reads the version.
  // false with the reason in error() when any of it fails, or when stopped
  // says so before an exchange of the search (interrupted() then).
  bool Connect(const std::function<bool()>& stopped);
  void Close();

  const InventoryEntry& entry() const { return entry_; }
  ReaderClient& client() { return *client_; }
  Clock& clock() { return *line_.clock; }
  const ReaderIdentity& identity() const { return identity_; }
  const std::string& settings() const { return settings_; }
  const std::string& mode_digits() const { return mode_digits_; }
  const std::string& error() const { return error_; }
  // Why a port did not open, by kind, for the JSON report ({} otherwise).
  const Json& problem() const { return problem_; }
  bool interrupted() const { return interrupted_; }
  // Reads the mode digits too (for the scan).
  bool read_mode = false;

 private:
  bool Fail(std::string why);
  bool NotOpened();

  CliEnv& env_;
  InventoryEntry entry_;
  WorkerLine line_;
  std::unique_ptr<ReaderClient> client_;
  ReaderIdentity identity_;
  std::string settings_, mode_digits_, error_;
  Json problem_ = Json::object();
  bool interrupted_ = false;
};

}  // namespace tolvex::cli

#pragma once
#include <memory>
#include <optional>
#include <string>

#include "cli/cli_env.h"
#include "cli/fleet/inventory.h"
#include "cli/vault/vault.h"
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
  // false with the reason in error() when any of it fails.
  bool Connect();
  void Close();
  // Two probes after a finger failed twice: a reader that has gone would
  // otherwise cost seconds on every finger left.
  bool StillAnswers() { return client_ && client_->ProbeTwice().has_value(); }

  const InventoryEntry& entry() const { return entry_; }
  ReaderClient& client() { return *client_; }
  Clock& clock() { return *line_.clock; }
  const ReaderIdentity& identity() const { return identity_; }
  const std::string& settings() const { return settings_; }
  const std::string& mode_digits() const { return mode_digits_; }
  const std::string& error() const { return error_; }
  // Reads the mode digits too (for the scan).
  bool read_mode = false;

 private:
  bool Fail(std::string why);

  CliEnv& env_;
  InventoryEntry entry_;
  WorkerLine line_;
  std::unique_ptr<ReaderClient> client_;
  ReaderIdentity identity_;
  std::string settings_, mode_digits_, error_;
};

}  // namespace tolvex::cli

#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/vault/sqlite_db.h"
#include "link/reader_client.h"

namespace tolvex::cli {

// The vault file cannot be used: damaged, another schema, not a vault.
class VaultRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReaderIdentity {
  std::string serial, address, firmware;
};

struct VaultReader {
  ReaderIdentity id;
  std::string name;  // the inventory's name at the last sighting; "" when none
  std::string last_seen;
  int records = 0;  // fingers held (newest record of each)
};

struct VaultRecord {
  int64_t id = 0;
  FingerRecord record;
  std::string sha256;
  std::string read_at;
  int64_t run = 0;
};

// The SHA-256 of a record as the vault and the journal keep it: finger
// number, ID and blocks, hex in upper case (readers send either case).
std::string RecordHash(const FingerRecord& record);

// One SQLite file of readers, the records read from them, runs, and a
// journal of pushes. Each method is one transaction; one connection serves
// every worker of a run, taken in turn.
class Vault {
 public:
  static constexpr int kSchemaVersion = 1;
  enum class Access { Existing, CreateIfMissing };

  // Opens, checks (schema, integrity, foreign keys) and upgrades an older
  // schema; throws VaultRefused with the reason, leaving the file as it was.
  Vault(const std::string& path, Access access);

  int64_t BeginRun(const std::string& kind, const std::string& now);
  void EndRun(int64_t run, const std::string& outcome, const std::string& now);
  // Notes a reader as seen now; the inventory name moves to it from any
  // reader that carried it before (a reader replaced at a door).
  void SawReader(const ReaderIdentity& id, const std::string& name, const std::string& now);
  // Keeps a record read from a reader; one unchanged since the reader's
  // newest record of that finger is not stored twice. Returns the record's id.
  int64_t AddRecord(const std::string& serial, const FingerRecord& record, int64_t run,
                    const std::string& now);
  // The newest record of each finger the reader had, by finger number.
  std::vector<VaultRecord> LatestRecords(const std::string& serial);
  // By inventory name first, then by serial number.
  std::optional<VaultReader> FindReader(const std::string& name_or_serial);
  std::vector<VaultReader> Readers();
  // The journal of pushes.
  bool WrittenAndVerified(const std::string& target_serial, int finger, const std::string& sha256);
  void JournalPush(int64_t run, const std::string& target_serial, const VaultRecord& record,
                   bool verified, const std::string& now);
  int Pushes(const std::string& target_serial);

 private:
  void CheckAndUpgrade(Access access);
  VaultReader ReaderRow(sql::Stmt& s);

  std::mutex mutex_;
  std::string path_;
  std::unique_ptr<sql::Db> db_;
};

}  // namespace tolvex::cli

#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "vault/sealing/record_sealing.h"
#include "vault/sqlite/sqlite_db.h"
#include "vault/vault.h"

namespace tolvex::vault {

// One SQLite file on this machine. One connection serves every worker of a
// run, taken in turn; SQLite's own file lock keeps other programs out
// while a transaction writes.
class SqliteVault final : public Vault {
 public:
  static constexpr int kSchemaVersion = 4;

  // Opens under the write lock, checks (schema, integrity, foreign keys) and
  // creates or upgrades; throws VaultError with the reason, leaving the file
  // as it was. busy_ms: how long to wait for another program's lock.
  // station: kept with the runs begun here.
  SqliteVault(const std::string& path, Access access, int busy_ms = kBusyFromEnvironment,
              const std::string& station = "");

  int64_t BeginRun(const std::string& kind, const std::string& now) override;
  // Synced to the disk (FULL) before it returns.
  void EndRun(int64_t run, const std::string& outcome, const std::string& now) override;
  void EndReaderRun(int64_t run, const std::string& serial, bool complete,
                    const std::vector<int>& failed, const std::string& now) override;
  std::optional<ReaderRun> LastReaderRun(const std::string& serial) override;
  void SawReader(const ReaderIdentity& id, const std::string& name, const std::string& when,
                 const std::string& port = "", const std::string& settings = "") override;
  int64_t AddRecord(const std::string& serial, const FingerRecord& record, int64_t run,
                    const std::string& read_at, const std::string& firmware) override;
  std::vector<VaultRecord> LatestRecords(const std::string& serial) override;
  std::optional<VaultReader> FindReader(const std::string& name_or_serial) override;
  std::vector<VaultReader> Readers() override;
  bool WrittenAndVerified(const std::string& target_serial, int finger,
                          const std::string& sha256) override;
  void JournalPush(int64_t run, const std::string& target_serial, const VaultRecord& record,
                   bool verified, const std::string& now) override;
  int Pushes(const std::string& target_serial) override;
  // One file is worked by one station: held at once (sqlite_copy.cpp).
  HeldReader HoldReader(const std::string& serial, const std::string& now) override;
  void Dump(VaultRows& into) override;
  std::unique_ptr<VaultLoad> Load() override;
  sealing::Recipients Recipients() override;
  // Also rewrites the file (secure_delete, VACUUM with its temporary data in
  // memory) and truncates its log, so that nothing of before is left in
  // free pages or the log.
  int SetRecipients(const sealing::Recipients& to) override;
  void UseIdentities(std::shared_ptr<const sealing::Identities> identities) override;

 private:
  class Loading;

  void CheckAndUpgrade(Access access);
  void RefuseBeforeOpening(Access access) const;
  VaultReader ReaderRow(sql::Stmt& s);
  // The recipients as stored (under the caller's lock and transaction).
  sealing::Recipients LoadRecipients();
  // A row of the record columns, completed and checked (clear or sealed).
  VaultRecord RecordRow(sql::Stmt& s, const std::string& serial, bool sealed_vault) const;
  void CleanUpAfterSealing();

  std::mutex mutex_;
  std::string path_;
  std::string station_;
  std::unique_ptr<sql::Db> db_;
  sealing::RecordSealing sealing_;
};

}  // namespace tolvex::vault

#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vault/postgres/pg_connection.h"
#include "vault/postgres/pg_pool.h"
#include "vault/postgres/pg_reader_holds.h"
#include "vault/sealing/record_sealing.h"
#include "vault/vault.h"

namespace tolvex::vault {

// A vault on a PostgreSQL server that several stations write at once. A few
// connections serve the workers of this station's run (pg_pool.h), each
// method one transaction; one more holds the readers this station works
// (pg_reader_holds.h). The server's own locks keep stations
// that write one row at once apart; a reader is only ever worked by one
// station, so no two stations write one reader's records.
class PostgresVault final : public Vault {
 public:
  // url: postgresql:// or postgres://, with whatever libpq reads besides
  // (PGPASSWORD, ~/.pgpass, PGSERVICE, ?sslmode=). Connects, checks the
  // tables' mark and version and makes or upgrades them; throws VaultError
  // with the reason. busy_ms: how long to wait for another station's
  // upgrade, and for a reader another station works. station: this
  // station's name, kept with its runs and shown to the others.
  PostgresVault(const std::string& url, Access access, int busy_ms, const std::string& station);
  ~PostgresVault() override;

  int64_t BeginRun(const std::string& kind, const std::string& now) override;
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
  sealing::Recipients Recipients() override;
  // Also rewrites the records' table (VACUUM FULL), so that no row version
  // of before is left in it; the server's write-ahead log, its archive and
  // its replicas keep what they had until they recycle it (docs/fleet.md).
  int SetRecipients(const sealing::Recipients& to) override;
  void UseIdentities(std::shared_ptr<const sealing::Identities> identities) override;
  HeldReader HoldReader(const std::string& serial, const std::string& now) override;
  void Dump(VaultRows& into) override;
  std::unique_ptr<VaultLoad> Load() override;

 private:
  class Loading;
  // Runs work(connection) as one transaction, taken in turn with the other
  // workers; one that the server broke off to end a deadlock between
  // stations is run again. Every failure is thrown as a VaultError.
  void InTransaction(const std::function<void(pg::Connection&)>& work);
  // The same, for one statement that reads: a transaction of its own
  // without BEGIN and COMMIT, which would cost two more round trips.
  void Reading(const std::function<void(pg::Connection&)>& work);
  // The same in a BEGIN .. COMMIT that keeps to one snapshot of the vault.
  void InSnapshot(const std::function<void(pg::Connection&)>& work);
  // Runs work, taken in turn, each failure as a VaultError, once more
  // when the server broke it off for another station's sake.
  void Attempt(const std::function<void(pg::Connection&)>& work);
  [[noreturn]] void Throw(const pg::Error& e) const;
  // The recipients as stored, read in the caller's transaction.
  static sealing::Recipients LoadRecipients(pg::Connection& c);
  // The identities as set now (workers read while UseIdentities may set).
  sealing::RecordSealing Sealing() const;

  std::string shown_;  // the URL without its password
  std::string station_;
  int busy_ms_ = 0;
  std::unique_ptr<pg::ConnectionPool> pool_;
  std::unique_ptr<pg::ReaderHolds> holds_;
  mutable std::mutex sealing_mutex_;
  sealing::RecordSealing sealing_;
};

}  // namespace tolvex::vault

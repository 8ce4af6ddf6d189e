#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/reader_client.h"
#include "vault/sealing/sealed_record.h"
#include "vault/vault_error.h"

namespace tolvex::vault {

struct ReaderIdentity {
  std::string serial, address, firmware;
};

struct VaultReader {
  ReaderIdentity id;
  std::string name;  // the inventory's name at the last sighting; "" when none
  std::string last_seen;
  int records = 0;             // fingers held (newest record of each)
  std::string port, settings;  // where and how it was last read; "" when not known
};

struct VaultRecord {
  int64_t id = 0;
  FingerRecord record;
  std::string sha256;    // as stored when the record was read
  std::string read_at;   // when it was first read so
  std::string seen_at;   // when it was last read unchanged; "newest" goes by this
  std::string firmware;  // of the reader it was first read from
  int64_t run = 0;
  // The record as read out of the file still has the stored hash. One that
  // does not is damaged and must be refused by whoever meets it, naming
  // the reader, finger and read_at; refused says why ("does not match its
  // hash: damaged, refused", "was sealed for reader ... finger ...: moved,
  // refused", ...).
  bool intact = true;
  std::string refused;
  // A sealed vault keeps the finger ID and blocks only encrypted
  // (vault/sealing/). Without an identity that opens them (UseIdentities)
  // has_content is false: record holds only the finger number, and the
  // record is known by its hash and blank mark alone.
  bool sealed = false;
  bool has_content = true;
  // The sealed payload as stored ("" for a clear record): opaque bytes, an
  // age file bound to the record's serial, finger and hash rather than to
  // any row id, so that a copy of the vault into another engine keeps it
  // as it is (with the recipients) and it opens there too.
  std::string sealed_bytes;
  // Three blocks of zeros (an empty slot), known without the content.
  bool blank = false;
};

// How one reader's part of a run ended: every finger asked read, or not
// (and which fingers failed).
struct ReaderRun {
  int64_t run = 0;
  std::string kind;  // backup, push, import
  bool complete = false;
  std::vector<int> failed;
  std::string ended;
  std::string station;  // of the run ("" when the vault did not keep it)
};

// The SHA-256 of a record as the vault and the journal keep it: finger
// number, ID and blocks, hex in upper case (readers send either case).
std::string RecordHash(const FingerRecord& record);

// A station's hold on one reader, or who works it instead. While a held
// one lives, no other station works the reader (backs it up, pushes to it
// or verifies it); it lets go when it goes.
class HeldReader {
 public:
  static HeldReader Held(std::function<void()> release);
  static HeldReader WorkedBy(std::string station, std::string since);
  HeldReader(HeldReader&& other) noexcept;
  HeldReader& operator=(HeldReader&& other) noexcept;
  HeldReader(const HeldReader&) = delete;
  HeldReader& operator=(const HeldReader&) = delete;
  ~HeldReader();

  bool held() const { return held_; }
  // Who works it, when not held: the station's name, and since when (ISO
  // 8601 UTC; "" when not known).
  const std::string& station() const { return station_; }
  const std::string& since() const { return since_; }

 private:
  HeldReader() = default;
  bool held_ = false;
  std::function<void()> release_;
  std::string station_, since_;
};

// A run's row, for copying a whole vault.
struct RunRow {
  int64_t id = 0;
  std::string kind, started;
  std::optional<std::string> ended, outcome;  // nullopt while it has not ended
  std::string station;
};

// A row of the journal of pushes, for copying a whole vault.
struct PushRow {
  int64_t id = 0, run = 0, record = 0;
  std::string target;
  int finger = 0;
  std::string sha256, at;
  bool verified = false;
};

// Every row of a vault, as Dump gives them: recipients, readers, runs,
// records, the readers' runs, pushes, each after the rows it refers to.
// Records come as stored (ids, stored hash and all): a clear one with its
// content (intact tells whether it still matches its hash), a sealed one
// as its payload (sealed_bytes) and blank mark, never opened.
class VaultRows {
 public:
  virtual ~VaultRows() = default;
  // A sealed vault's recipients, in their order, before any record.
  virtual void Recipient(int position, const std::string& recipient) = 0;
  virtual void Reader(const VaultReader& reader) = 0;
  virtual void Run(const RunRow& run) = 0;
  virtual void Record(const std::string& serial, const VaultRecord& record) = 0;
  virtual void ReaderRunRow(const std::string& serial, const ReaderRun& run) = 0;
  virtual void Push(const PushRow& push) = 0;
};

// Rows loaded into an empty vault in one transaction: nothing of them is
// kept unless Commit returns; until then no other program or station
// writes to the vault.
class VaultLoad : public VaultRows {
 public:
  virtual void Commit() = 0;
};

enum class Access { Existing, CreateIfMissing };
// How long to wait for another program's or station's lock:
// TOLVEX_VAULT_BUSY_MS when set (0..600000), else 10 s.
constexpr int kBusyFromEnvironment = -1;
int BusyMs(int asked);

// Readers, the records read from them, runs, and a journal of pushes, kept
// by one database engine (a back-end). Each method is one transaction; one
// vault serves every worker of a run, taken in turn.
//
// Every method throws VaultError (and nothing else of its own): the vault
// refused when opened, or a failure on the way (locked, full, gone).
class Vault {
 public:
  virtual ~Vault() = default;

  // Times are UTC, ISO 8601 as the program writes them
  // ("2026-12-15T06:00:00Z"): they are compared as text. The run is kept
  // with the station the vault was opened as.
  virtual int64_t BeginRun(const std::string& kind, const std::string& now) = 0;
  // The run's last commit: durable before it returns.
  virtual void EndRun(int64_t run, const std::string& outcome, const std::string& now) = 0;
  // How a reader's part of a run ended; failed: the fingers asked that were
  // not read (read failures and fingers never reached alike). A complete
  // one moves the reader's last seen on to `now`.
  virtual void EndReaderRun(int64_t run, const std::string& serial, bool complete,
                            const std::vector<int>& failed, const std::string& now) = 0;
  // The reader's last backup or import as EndReaderRun left it.
  virtual std::optional<ReaderRun> LastReaderRun(const std::string& serial) = 0;
  // Notes a reader as seen at `when`; the inventory name moves to it from any
  // reader that carried it before (a reader replaced at a door). A sighting
  // older than the last one (an old backup file imported) changes nothing
  // of a known reader: address, firmware, name and last seen never go back.
  // port: the inventory's port, device or URL it was read through, and
  // settings the line settings; an empty one keeps what was known.
  virtual void SawReader(const ReaderIdentity& id, const std::string& name, const std::string& when,
                         const std::string& port = "", const std::string& settings = "") = 0;
  // Keeps a record read from a reader at read_at under firmware. A record
  // the same as the finger's newest is not stored again: its seen_at moves
  // on and it keeps its first firmware. A reading older than the newest
  // (an old file imported) is kept as history and never becomes newest.
  // The reader's last seen moves on to read_at. Returns the record's id.
  virtual int64_t AddRecord(const std::string& serial, const FingerRecord& record, int64_t run,
                            const std::string& read_at, const std::string& firmware) = 0;
  // The newest record of each finger the reader had (by seen_at, then by
  // the order stored), by finger number, each checked against its hash.
  virtual std::vector<VaultRecord> LatestRecords(const std::string& serial) = 0;
  // By inventory name first, then by serial number.
  virtual std::optional<VaultReader> FindReader(const std::string& name_or_serial) = 0;
  virtual std::vector<VaultReader> Readers() = 0;
  // The journal of pushes.
  virtual bool WrittenAndVerified(const std::string& target_serial, int finger,
                                  const std::string& sha256) = 0;
  virtual void JournalPush(int64_t run, const std::string& target_serial, const VaultRecord& record,
                           bool verified, const std::string& now) = 0;
  virtual int Pushes(const std::string& target_serial) = 0;

  // Holds the reader for this station while it is worked, waiting up to
  // the busy limit for another station that works it; held() is false,
  // naming that station, when it did not come free. A vault that one
  // station alone uses (an SQLite file) always holds it at once.
  virtual HeldReader HoldReader(const std::string& serial, const std::string& now) = 0;

  // The whole vault, from one snapshot of it, into `into`.
  virtual void Dump(VaultRows& into) = 0;
  // Begins loading a whole vault into this one, which must hold nothing:
  // throws VaultError(NotEmpty) when it holds any reader or run.
  virtual std::unique_ptr<VaultLoad> Load() = 0;
  // Sealing (vault/sealing/): a sealed vault stores each record's finger ID
  // and blocks only as an age file to its recipients, bound to its row
  // (sealing::RecordSealing does the sealing and checking for every
  // back-end; a back-end stores the payload as opaque bytes beside a blank
  // mark, and the list of recipients). AddRecord seals what it stores
  // whenever the vault has recipients, read in the same transaction.
  //
  // The recipients the records are sealed to; empty for a clear vault.
  virtual sealing::Recipients Recipients() = 0;
  // Seals every record to `to` (not empty) in one transaction: a clear
  // vault is sealed, a sealed one is sealed again to the new set (opening
  // each record needs UseIdentities first). Without identities a sealed
  // vault takes only its own recipients again: its sealed records stay as
  // they are, any stored in the clear are sealed, and the clean-up below is
  // done again. Afterwards no finger ID or block, and nothing sealed to the
  // old set, is left readable in the store (its free space and its log
  // included; a server's write-ahead log and replicas are the server's to
  // recycle, docs/fleet.md). Returns the number of records sealed. Throws VaultError:
  // NeedsIdentity, RecordRefused (a record that does not open, or belongs
  // to another row: nothing is changed), BadRecipient, or the store's own
  // failures (the clean-up's after the commit: the records are sealed).
  virtual int SetRecipients(const sealing::Recipients& to) = 0;
  // The identities sealed records are opened with from now on
  // (LatestRecords, SetRecipients).
  virtual void UseIdentities(std::shared_ptr<const sealing::Identities> identities) = 0;
};

}  // namespace tolvex::vault

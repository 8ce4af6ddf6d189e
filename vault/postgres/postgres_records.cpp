// The vault on a PostgreSQL server: records, newest by the time read, and
// the journal of pushes.
#include "vault/postgres/pg_bytes.h"
#include "vault/postgres/postgres_vault.h"

namespace tolvex::vault {
namespace {

// The record columns: "id, finger, finger_id, block1, block2, block3,
// sha256, read_at, seen_at, firmware, run, sealed (hex), blank".
#define TOLVEX_RECORD_COLUMNS                                                           \
  "id, finger, finger_id, block1, block2, block3, sha256, read_at, seen_at, firmware, " \
  "run, encode(sealed, 'hex'), blank"

// The sealed payload of a row, nullopt for a clear one. Hex the server
// gave that does not decode is kept as it came: the record is refused as
// damaged when opened.
std::optional<std::string> PayloadOf(const pg::Result& r, int row, int column) {
  if (r.IsNull(row, column)) return std::nullopt;
  return pg::BytesOfHex(r.Text(row, column)).value_or(r.Text(row, column));
}

// A row of the record columns, checked against its stored hash, or
// opened and checked against its row when sealed.
VaultRecord RecordRow(const pg::Result& r, int row, const std::string& serial,
                      const sealing::RecordSealing& sealing, bool sealed_vault) {
  VaultRecord v;
  v.id = r.Integer(row, 0);
  v.record.number = int(r.Integer(row, 1));
  v.record.finger_id = r.Text(row, 2);
  for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = r.Text(row, 3 + b);
  v.sha256 = r.Text(row, 6);
  v.read_at = r.Text(row, 7);
  v.seen_at = r.Text(row, 8);
  v.firmware = r.Text(row, 9);
  v.run = r.Integer(row, 10);
  const std::optional<std::string> payload = PayloadOf(r, row, 11);
  sealing.Complete(v, serial, payload ? std::optional<std::string_view>(*payload) : std::nullopt,
                   r.Text(row, 12) == "t", sealed_vault);
  return v;
}

}  // namespace

sealing::Recipients PostgresVault::LoadRecipients(pg::Connection& c) {
  const pg::Result r = c.Exec("SELECT recipient FROM recipients ORDER BY position");
  std::vector<std::string> texts;
  for (int i = 0; i < r.Rows(); ++i) texts.push_back(r.Text(i, 0));
  auto recipients = sealing::ParseRecipients(texts);
  if (!recipients)
    throw MakeVaultError(VaultFailure::Damaged, "a recipient it lists is not an age key");
  return std::move(*recipients);
}

sealing::RecordSealing PostgresVault::Sealing() const {
  std::lock_guard lock(sealing_mutex_);
  return sealing_;
}

int64_t PostgresVault::AddRecord(const std::string& serial, const FingerRecord& r, int64_t run,
                                 const std::string& read_at, const std::string& firmware) {
  const std::string hash = RecordHash(r);
  const bool blank = sealing::BlankBlocks(r.blocks);
  const sealing::RecordSealing sealing = Sealing();
  int64_t id = 0;
  InTransaction([&](pg::Connection& c) {
    // Read in this transaction: a vault sealed by another station while a
    // backup runs gets nothing more in the clear from it.
    const sealing::Recipients to = LoadRecipients(c);
    std::optional<std::string> payload;
    if (!to.empty()) payload = sealing::RecordSealing::Seal(serial, r, hash, to);
    const pg::Param sealed_hex = payload ? pg::Param(pg::HexOf(*payload)) : pg::Param(std::nullopt);
    c.Exec("UPDATE readers SET last_seen = $2 WHERE serial = $1 AND last_seen < $2",
           {serial, read_at});
    const pg::Result newest = c.Exec("SELECT " TOLVEX_RECORD_COLUMNS
                                     " FROM records WHERE reader = $1 AND finger = $2::int "
                                     "ORDER BY seen_at DESC, id DESC LIMIT 1",
                                     {serial, r.number});
    if (newest.Rows() == 1) {
      const VaultRecord n = RecordRow(newest, 0, serial, sealing, !to.empty());
      if (read_at >= n.seen_at) {
        // Read again unchanged: the stored record stands for this reading
        // too, and keeps the firmware it was first read under. A stored
        // record that no longer matches its hash does not: the fresh
        // reading replaces it as newest. A sealed one unopened is taken by
        // its hash, and sealed again from this reading.
        if (n.sha256 == hash && n.intact) {
          c.Exec(
              "UPDATE records SET seen_at = $1, sealed = coalesce(decode($3, 'hex'), sealed), "
              "blank = $4::boolean WHERE id = $2::bigint",
              {read_at, n.id, sealed_hex, blank ? "true" : "false"});
          id = n.id;
          return;
        }
      } else {
        // An older reading (an old file imported): already known when a
        // stored record of the same content spans its time.
        const pg::Result known = c.Exec(
            "SELECT id FROM records WHERE reader = $1 AND finger = $2::int AND sha256 = $3 "
            "AND read_at <= $4 AND seen_at >= $4 LIMIT 1",
            {serial, r.number, hash, read_at});
        if (known.Rows() == 1) {
          id = known.Integer(0, 0);
          return;
        }
      }
    }
    // Sealed: nothing of the content in the readable columns.
    const std::string none;
    id = c.Exec(
              "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, sha256, "
              "read_at, seen_at, firmware, run, sealed, blank) VALUES ($1, $2::int, $3, $4, $5, "
              "$6, $7, $8, $8, $9, $10::bigint, decode($11, 'hex'), $12::boolean) RETURNING id",
              {serial, r.number, payload ? none : r.finger_id, payload ? none : r.blocks[0],
               payload ? none : r.blocks[1], payload ? none : r.blocks[2], hash, read_at, firmware,
               run, sealed_hex, blank ? "true" : "false"})
             .Integer(0, 0);
  });
  return id;
}

std::vector<VaultRecord> PostgresVault::LatestRecords(const std::string& serial) {
  const sealing::RecordSealing sealing = Sealing();
  std::vector<VaultRecord> out;
  InSnapshot([&](pg::Connection& c) {
    const bool sealed_vault = !LoadRecipients(c).empty();
    const pg::Result r = c.Exec("SELECT DISTINCT ON (finger) " TOLVEX_RECORD_COLUMNS
                                " FROM records WHERE reader = $1 "
                                "ORDER BY finger, seen_at DESC, id DESC",
                                {serial});
    for (int i = 0; i < r.Rows(); ++i)
      out.push_back(RecordRow(r, i, serial, sealing, sealed_vault));
  });
  return out;
}

bool PostgresVault::WrittenAndVerified(const std::string& target, int finger,
                                       const std::string& sha256) {
  bool found = false;
  Reading([&](pg::Connection& c) {
    found = c.Exec(
                 "SELECT 1 FROM pushes WHERE target = $1 AND finger = $2::int AND sha256 = $3 "
                 "AND verified LIMIT 1",
                 {target, finger, sha256})
                .Rows() > 0;
  });
  return found;
}

void PostgresVault::JournalPush(int64_t run, const std::string& target, const VaultRecord& record,
                                bool verified, const std::string& now) {
  InTransaction([&](pg::Connection& c) {
    c.Exec(
        "INSERT INTO pushes (run, record, target, finger, sha256, at, verified) "
        "VALUES ($1::bigint, $2::bigint, $3, $4::int, $5, $6, $7::boolean)",
        {run, record.id, target, record.record.number, record.sha256, now,
         verified ? "true" : "false"});
  });
}

int PostgresVault::Pushes(const std::string& target) {
  int n = 0;
  Reading([&](pg::Connection& c) {
    n = int(c.Exec("SELECT count(*) FROM pushes WHERE target = $1", {target}).Integer(0, 0));
  });
  return n;
}

}  // namespace tolvex::vault

// The vault on a PostgreSQL server: records, newest by the time read, and
// the journal of pushes.
#include "vault/postgres/postgres_vault.h"

namespace tolvex::vault {
namespace {

// A row of "id, finger, finger_id, block1, block2, block3, sha256, read_at,
// seen_at, firmware, run", checked against its stored hash.
VaultRecord RecordRow(const pg::Result& r, int row) {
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
  v.intact = RecordHash(v.record) == v.sha256;
  return v;
}

}  // namespace

int64_t PostgresVault::AddRecord(const std::string& serial, const FingerRecord& r, int64_t run,
                                 const std::string& read_at, const std::string& firmware) {
  const std::string hash = RecordHash(r);
  int64_t id = 0;
  InTransaction([&](pg::Connection& c) {
    c.Exec("UPDATE readers SET last_seen = $2 WHERE serial = $1 AND last_seen < $2",
           {serial, read_at});
    const pg::Result newest = c.Exec(
        "SELECT id, finger, finger_id, block1, block2, block3, sha256, read_at, seen_at, "
        "firmware, run FROM records WHERE reader = $1 AND finger = $2::int "
        "ORDER BY seen_at DESC, id DESC LIMIT 1",
        {serial, r.number});
    if (newest.Rows() == 1) {
      const VaultRecord n = RecordRow(newest, 0);
      if (read_at >= n.seen_at) {
        // Read again unchanged: the stored record stands for this reading
        // too, and keeps the firmware it was first read under. A stored
        // record that no longer matches its hash does not: the fresh
        // reading replaces it as newest.
        if (n.sha256 == hash && n.intact) {
          c.Exec("UPDATE records SET seen_at = $1 WHERE id = $2::bigint", {read_at, n.id});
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
    id = c.Exec(
              "INSERT INTO records (reader, finger, finger_id, block1, block2, block3, sha256, "
              "read_at, seen_at, firmware, run) VALUES ($1, $2::int, $3, $4, $5, $6, $7, $8, $8, "
              "$9, $10::bigint) RETURNING id",
              {serial, r.number, r.finger_id, r.blocks[0], r.blocks[1], r.blocks[2], hash, read_at,
               firmware, run})
             .Integer(0, 0);
  });
  return id;
}

std::vector<VaultRecord> PostgresVault::LatestRecords(const std::string& serial) {
  std::vector<VaultRecord> out;
  Reading([&](pg::Connection& c) {
    const pg::Result r = c.Exec(
        "SELECT DISTINCT ON (finger) id, finger, finger_id, block1, block2, block3, sha256, "
        "read_at, seen_at, firmware, run FROM records WHERE reader = $1 "
        "ORDER BY finger, seen_at DESC, id DESC",
        {serial});
    for (int i = 0; i < r.Rows(); ++i) out.push_back(RecordRow(r, i));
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

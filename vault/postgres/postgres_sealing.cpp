// The vault on a PostgreSQL server, sealed: its recipients, and every record
// sealed (again) to a new set of them in one transaction.
#include "vault/postgres/pg_bytes.h"
#include "vault/postgres/postgres_vault.h"

namespace tolvex::vault {

sealing::Recipients PostgresVault::Recipients() {
  sealing::Recipients out;
  Reading([&](pg::Connection& c) { out = LoadRecipients(c); });
  return out;
}

void PostgresVault::UseIdentities(std::shared_ptr<const sealing::Identities> identities) {
  std::lock_guard lock(sealing_mutex_);
  sealing_.UseIdentities(std::move(identities));
}

int PostgresVault::SetRecipients(const sealing::Recipients& to) {
  if (to.empty()) throw VaultError(VaultFailure::Other, "a vault cannot be sealed to no recipient");
  const sealing::RecordSealing sealing = Sealing();
  int sealed = 0;
  InTransaction([&](pg::Connection& c) {
    sealed = 0;
    // Other stations' backups wait for the change rather than store a
    // record to the old recipients meanwhile (AddRecord reads them in its
    // own transaction).
    c.ExecScript("LOCK TABLE recipients, records IN EXCLUSIVE MODE");
    const sealing::Recipients now = LoadRecipients(c);
    // Without identities a sealed vault can only be sealed to its own
    // recipients again: its sealed records stay as they are.
    const bool keep_sealed = !sealing.CanOpen() && sealing::SameRecipients(now, to);
    if (!now.empty() && !sealing.CanOpen() && !keep_sealed)
      throw MakeVaultError(VaultFailure::NeedsIdentity);
    std::vector<std::string> refused;
    for (int64_t after = 0;;) {
      const pg::Result rows = c.Exec(
          "SELECT id, reader, finger, finger_id, block1, block2, block3, sha256, read_at, "
          "encode(sealed, 'hex'), blank FROM records WHERE id > $1::bigint ORDER BY id LIMIT 500",
          {after});
      for (int i = 0; i < rows.Rows(); ++i) {
        after = rows.Integer(i, 0);
        const std::string serial = rows.Text(i, 1);
        VaultRecord v;
        v.record.number = int(rows.Integer(i, 2));
        v.record.finger_id = rows.Text(i, 3);
        for (int b = 0; b < 3; ++b) v.record.blocks[size_t(b)] = rows.Text(i, 4 + b);
        v.sha256 = rows.Text(i, 7);
        v.read_at = rows.Text(i, 8);
        std::optional<std::string> payload;
        if (!rows.IsNull(i, 9)) payload = pg::BytesOfHex(rows.Text(i, 9)).value_or(rows.Text(i, 9));
        const bool blank = rows.Text(i, 10) == "t";
        if (payload && keep_sealed) continue;
        std::string why;
        const std::optional<FingerRecord> content = sealing.ContentToSealAgain(
            v, serial, payload ? std::optional<std::string_view>(*payload) : std::nullopt, blank,
            why);
        if (!content) {
          refused.push_back(sealing::RecordSealing::RefusedRowText(serial, v, why));
          continue;
        }
        c.Exec(
            "UPDATE records SET sealed = decode($2, 'hex'), blank = $3::boolean, finger_id = '', "
            "block1 = '', block2 = '', block3 = '' WHERE id = $1::bigint",
            {after, pg::HexOf(sealing::RecordSealing::Seal(serial, *content, v.sha256, to)),
             sealing::BlankBlocks(content->blocks) ? "true" : "false"});
        ++sealed;
      }
      if (rows.Rows() < 500) break;
    }
    if (!refused.empty()) {
      std::string all;
      for (const std::string& r : refused) all += (all.empty() ? "" : "; ") + r;
      throw VaultError(VaultFailure::RecordRefused,
                       std::to_string(refused.size()) +
                           (refused.size() == 1 ? " record" : " records") +
                           " refused; nothing was changed",
                       all, shown_);
    }
    c.Exec("DELETE FROM recipients");
    int position = 0;
    for (const std::string& text : sealing::RecipientTexts(to))
      c.Exec("INSERT INTO recipients (position, recipient) VALUES ($1::int, $2)",
             {++position, text});
  });
  // The old row versions, with their clear content, are dead once the
  // change is committed; the table is written anew without them. (It
  // cannot run inside a transaction.)
  try {
    Reading([&](pg::Connection& c) { c.ExecScript("VACUUM FULL records"); });
  } catch (const VaultError& e) {
    throw VaultError(e.kind(),
                     "the records are sealed, but the table could not be written anew without "
                     "what it held before (" +
                         e.reason() + "); run vault encrypt again with the same recipients",
                     e.detail(), shown_);
  }
  return sealed;
}

}  // namespace tolvex::vault

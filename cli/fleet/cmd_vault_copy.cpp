// vault copy: a whole vault into another, of either engine, in one
// transaction on the target.
#include "cli/fleet/fleet_commands.h"

namespace tolvex::cli {
namespace {

// Passes every row on to the target, counting them for the report.
class Counted final : public vault::VaultRows {
 public:
  // The wrapper holds only a reference, so the rows object it forwards to, here the target's load,
  // must outlive it.
  explicit Counted(vault::VaultRows& into) : into_(into) {}
  void Recipient(int position, const std::string& recipient) override {
    into_.Recipient(position, recipient);
    ++recipients;
  }
  void Reader(const VaultReader& r) override {
    into_.Reader(r);
    ++readers;
  }
  void Run(const vault::RunRow& r) override {
    into_.Run(r);
    ++runs;
  }
  void Record(const std::string& serial, const VaultRecord& r) override {
    into_.Record(serial, r);
    ++records;
    if (!r.intact) ++damaged;
  }
  void ReaderRunRow(const std::string& serial, const ReaderRun& r) override {
    // Reader-run rows are passed on but not counted, and the report gives no figure for them.
    into_.ReaderRunRow(serial, r);
  }
  void Push(const vault::PushRow& p) override {
    into_.Push(p);
    ++pushes;
  }
  // These tallies are read after the dump for both reports. damaged counts the records whose
  // intact flag is false, so it is part of records.
  size_t recipients = 0, readers = 0, runs = 0, records = 0, damaged = 0, pushes = 0;

 private:
  vault::VaultRows& into_;
};

}  // namespace

int RunVaultCopy(Session& s, const VaultOptions& o) {
  const std::string from = vault::ShownLocation(o.from), to = vault::ShownLocation(o.to);
  // Only the raw option texts are compared, before either vault is opened; the shown locations are
  // kept for the messages.
  if (o.from == o.to)
    return s.Fail(kExitBadInput, "--from and --to name the same vault (" + from + ")");
  const auto refused = [&](const std::string& which, const VaultError& e) {
    return s.Fail(kExitBadInput, which + " vault refused: " + e.what(),
                  Json{{"vault_error", VaultFailureName(e.kind())}});
  };
  std::unique_ptr<Vault> source, target;
  try {
    // The source must exist already. It is opened before the target, so a bad source returns
    // before any target vault is created.
    source =
        vault::OpenVault(o.from, vault::Access::Existing, vault::kBusyFromEnvironment, o.station);
  } catch (const VaultError& e) {
    return refused("the source", e.In(from));
  }
  std::unique_ptr<vault::VaultLoad> load;
  try {
    target = vault::OpenVault(o.to, vault::Access::CreateIfMissing, vault::kBusyFromEnvironment,
                              o.station);
    load = target->Load();
  } catch (const VaultError& e) {
    // A NotEmpty failure from opening or loading the target gets its own message; any other
    // failure is reported as the target refusing.
    if (e.kind() == VaultFailure::NotEmpty)
      return s.Fail(kExitBadInput,
                    to + ": the target vault holds readers or runs already; a vault is copied "
                         "only into an empty one",
                    Json{{"vault_error", VaultFailureName(e.kind())}});
    return refused("the target", e.In(to));
  }
  // Every row the source dumps goes through the counter into the target's load, so the counts are
  // taken as the rows are handed over.
  Counted counted(*load);
  try {
    source->Dump(counted);
    // Commit comes only after the whole dump, so a VaultError from either step leaves the copy
    // uncommitted.
    load->Commit();
  } catch (const VaultError& e) {
    // A failure during the copy itself is reported as a reader failure, not bad input, since both
    // vaults had opened.
    return s.Fail(
        kExitReaderFailed,
        "vault copy from " + from + " to " + to + " failed, nothing of it kept: " + e.what(),
        Json{{"vault_error", VaultFailureName(e.kind())}});
  }
  const Json j{{"from", from},
               {"to", to},
               {"readers", counted.readers},
               {"runs", counted.runs},
               {"records", counted.records},
               {"damaged", counted.damaged},
               {"pushes", counted.pushes},
               {"sealed", counted.recipients > 0}};
  std::string text =
      "vault copy from " + from + " to " + to + ": " + Count(counted.readers, "reader", "readers") +
      ", " + Count(counted.records, "record", "records") + ", " +
      Count(counted.runs, "run", "runs") + ", " + Count(counted.pushes, "push", "pushes");
  // Sealed records go as they are stored, with the recipients: the copy
  // opens none of them.
  if (counted.recipients)
    text += "; sealed to " + Count(counted.recipients, "recipient", "recipients") + " as before";
  // Damaged records are copied as they are, still refused wherever met.
  if (counted.damaged)
    text += "; " + Count(counted.damaged, "damaged record", "damaged records") +
            " copied as they were (they stay refused)";
  return s.Finish(kExitOk, j, text);
}

}  // namespace tolvex::cli

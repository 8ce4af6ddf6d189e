/*
 * Seals records for a back-end and completes the ones it reads back, through the free functions of
 * sealed_record.h. Seal is static. Complete and ContentToSealAgain open payloads with the
 * identities last given to UseIdentities; without any, Complete leaves the content unread and
 * ContentToSealAgain refuses. Every seal and open carries the row's serial, finger and sha256, so
 * a payload only opens for its own row.
 */
#include "vault/sealing/record_sealing.h"

#include "vault/vault_error.h"

namespace tolvex::vault::sealing {

std::string RecordSealing::Seal(const std::string& serial, const FingerRecord& record,
                                const std::string& sha256, const Recipients& to) {
  auto sealed = SealRecord(record, Binding{serial, record.number, sha256}, to);
  // SealRecord gives nullopt both for an empty recipient list and for an unusable key, and both
  // come out as BadRecipient.
  if (!sealed) throw MakeVaultError(VaultFailure::BadRecipient);
  return std::move(*sealed);
}

void RecordSealing::Complete(VaultRecord& v, const std::string& serial,
                             const std::optional<std::string_view>& payload, bool blank,
                             bool sealed_vault) const {
  // Cleared first, so a reused VaultRecord carries no earlier reason; the intact paths below leave
  // it empty.
  v.refused.clear();
  if (!payload) {
    v.sealed = false;
    v.sealed_bytes.clear();
    v.has_content = true;
    v.blank = BlankBlocks(v.record.blocks);
    // A clear row is refused in a sealed vault without its hash being checked.
    if (sealed_vault) {
      v.intact = false;
      v.refused = "is stored in the clear in a sealed vault: refused";
    } else {
      v.intact = RecordHash(v.record) == v.sha256;
      if (!v.intact) v.refused = RefusalText(Refusal::HashMismatch, {});
    }
    return;
  }
  v.sealed = true;
  v.sealed_bytes = std::string(*payload);
  v.blank = blank;
  // A sealed row's readable columns hold no content; cleared so that only opened content ever
  // fills them.
  v.record.finger_id.clear();
  v.record.blocks = {};
  if (!CanOpen()) {
    // Not known to be damaged, and not known whole: a reader of the content
    // must give an identity first.
    v.has_content = false;
    v.intact = true;
    return;
  }
  OpenedRecord opened =
      OpenRecord(*payload, Binding{serial, v.record.number, v.sha256}, *identities_, &RecordHash);
  if (opened.refusal != Refusal::None) {
    v.has_content = false;
    v.intact = false;
    v.refused = RefusalText(opened.refusal, opened.sealed_for);
    return;
  }
  v.record = std::move(*opened.record);
  v.has_content = true;
  // The readable blank mark must agree with the opened blocks, so a mark changed in the row is
  // caught here.
  v.intact = BlankBlocks(v.record.blocks) == blank;
  if (!v.intact)
    v.refused = "is marked " + std::string(blank ? "blank" : "not blank") +
                " against its content: altered, refused";
}

std::optional<FingerRecord> RecordSealing::ContentToSealAgain(
    const VaultRecord& v, const std::string& serial, const std::optional<std::string_view>& payload,
    bool blank, std::string& why) const {
  if (!payload) return v.record;
  if (!CanOpen()) {
    why = RefusalText(Refusal::NoIdentity, {});
    return std::nullopt;
  }
  OpenedRecord opened =
      OpenRecord(*payload, Binding{serial, v.record.number, v.sha256}, *identities_, &RecordHash);
  // mine: the payload is bound to this row; with HashMismatch, OpenRecord still returns its
  // record.
  const bool mine = opened.refusal == Refusal::None || opened.refusal == Refusal::HashMismatch;
  // opened.record is read only when mine, since OpenRecord leaves it empty otherwise.
  if (!mine || BlankBlocks(opened.record->blocks) != blank) {
    why = mine ? "is marked " + std::string(blank ? "blank" : "not blank") +
                     " against its content: altered, refused"
               : RefusalText(opened.refusal, opened.sealed_for);
    return std::nullopt;
  }
  return std::move(opened.record);
}

std::string RecordSealing::RefusedRowText(const std::string& serial, const VaultRecord& v,
                                          const std::string& why) {
  return "the record of reader " + serial + " finger " + std::to_string(v.record.number) +
         ", read " + v.read_at + ", " + why;
}

}  // namespace tolvex::vault::sealing

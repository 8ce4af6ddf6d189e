#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vault/sealing/sealed_record.h"
#include "vault/vault.h"

namespace tolvex::vault::sealing {

// What a back-end does with sealed records, so that each stores the same
// bytes and refuses the same rows. The back-end keeps, per record, the
// payload (opaque bytes, absent for a record stored in the clear) and the
// blank mark beside its readable columns; per vault, the recipients.
class RecordSealing {
 public:
  // The payload to store for a record read from reader `serial`, sealed to
  // `to`, bound to its row (serial, finger, sha256). Throws VaultError
  // (BadRecipient) when a key cannot be used.
  static std::string Seal(const std::string& serial, const FingerRecord& record,
                          const std::string& sha256, const Recipients& to);

  void UseIdentities(std::shared_ptr<const Identities> identities) {
    identities_ = std::move(identities);
  }
  bool CanOpen() const { return identities_ && !identities_->empty(); }

  // Completes a record the back-end has read: v.record.number, v.sha256 and
  // `serial` as in its row; for a clear row the content in v.record too.
  // payload: the sealed bytes, nullopt for a clear row; blank: the row's
  // blank mark; sealed_vault: the vault has recipients. Sets v.sealed,
  // v.has_content, v.blank, v.intact and v.refused:
  // - a clear row is checked against its hash (refused in a sealed vault:
  //   nothing is stored there in the clear);
  // - a sealed row without identities keeps its content unread;
  // - a sealed row is opened, checked against its row and its hash, and
  //   its blank mark against its content.
  void Complete(VaultRecord& v, const std::string& serial,
                const std::optional<std::string_view>& payload, bool blank,
                bool sealed_vault) const;

  // The content to seal again when the vault's recipients change: a clear
  // row's as the back-end read it into v.record, a sealed row's opened
  // (one damaged before it was sealed as it is, so it stays refused).
  // nullopt with the reason (RefusalText) when a sealed row does not open
  // or belongs to another row: the change is then refused as a whole.
  std::optional<FingerRecord> ContentToSealAgain(const VaultRecord& v, const std::string& serial,
                                                 const std::optional<std::string_view>& payload,
                                                 bool blank, std::string& why) const;
  // "the record of reader 5A5A0001 finger 3, read 2026-..., <why>": one
  // line of a refused change, the same from every back-end.
  static std::string RefusedRowText(const std::string& serial, const VaultRecord& v,
                                    const std::string& why);

 private:
  std::shared_ptr<const Identities> identities_;
};

}  // namespace tolvex::vault::sealing

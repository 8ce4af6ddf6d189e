#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/age/x25519.h"
#include "link/reader_client.h"

namespace tolvex::vault::sealing {

// A sealed vault keeps each record's finger ID and blocks only as an age
// file (age-encryption.org/v1, X25519 recipients): a holder of an identity
// opens it with the age tool too. What stays readable beside it (reader,
// finger, hash, times) lets work that needs no template run without a
// secret. This is the part every back-end shares: a back-end stores and
// returns the sealed bytes as they are, and the list of recipients.

using Recipients = std::vector<age::X25519Recipient>;
using Identities = std::vector<age::X25519Identity>;

// The row a sealed record belongs to. It is sealed inside the payload too,
// so that a payload moved to another row, reader or finger, or a row whose
// hash was changed, is refused on opening.
struct Binding {
  std::string serial;
  int finger = 0;
  std::string sha256;
};

// The age file (binary) holding the record and its binding, encrypted to
// every recipient. nullopt when a recipient's key cannot be used (a key of
// low order, which would make a file anyone opens).
std::optional<std::string> SealRecord(const FingerRecord& record, const Binding& binding,
                                      const Recipients& to);

// Why a sealed record was refused: a closed list, each with its text.
enum class Refusal {
  None,
  NoIdentity,    // no identity given: the content cannot be read at all
  NotForThese,   // none of the identities opens it
  Damaged,       // the age file is truncated or altered
  NotARecord,    // it opens, but holds no record of ours
  OtherReader,   // sealed for another reader's row
  OtherFinger,   // sealed for another finger's row
  OtherHash,     // sealed with another hash than the row's
  HashMismatch,  // the content does not match its hash
};
// "sealed for reader 5A5A0002 finger 3: moved, refused" and the like; the
// caller names the row (reader, finger, time) before it.
std::string RefusalText(Refusal refusal, const Binding& sealed_for);

struct OpenedRecord {
  // When refusal is None; and with HashMismatch (the payload is this row's,
  // its content was damaged before it was sealed), so that a change of
  // recipients can seal it again as it is, still refused.
  std::optional<FingerRecord> record;
  Refusal refusal = Refusal::None;
  Binding sealed_for;  // what the payload says it belongs to, when it opened
};
// Opens a payload and checks it against the row it was read from: the
// binding inside must be the row's, and the content must hash to it.
// hash: the hash of a record's content, as the vault computes it.
OpenedRecord OpenRecord(std::string_view sealed, const Binding& row, const Identities& identities,
                        std::string (*hash)(const FingerRecord&));

// A blank record, an empty slot: three blocks of zeros. A sealed vault
// keeps this mark readable (backup's --skip-blank and verify need it
// without the content), and checks it against the content when opened.
bool BlankBlocks(const TemplateBlocks& blocks);

// True when one of the identities is one of the recipients.
bool AnyIdentityIsARecipient(const Identities& identities, const Recipients& recipients);

// The same keys, in whatever order.
bool SameRecipients(const Recipients& a, const Recipients& b);

// The recipients as age1… texts, and back; nullopt when one is not a key.
std::vector<std::string> RecipientTexts(const Recipients& recipients);
std::optional<Recipients> ParseRecipients(const std::vector<std::string>& texts);

}  // namespace tolvex::vault::sealing

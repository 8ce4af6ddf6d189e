/*
 * Seals a record together with its row binding into an age file, and opens one back, refusing
 * payloads that do not open, do not parse or belong to another row. The plaintext is a fixed first
 * line followed by one escaped "key value" line per field. Plaintext builds it and Parse reads it
 * back, both in kKeys order. OpenRecord checks the parsed binding against the row, then rehashes
 * the content with the caller's hash. Helpers beside these test the blank mark and compare, print
 * and parse recipient lists.
 */
#include "vault/sealing/sealed_record.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>

#include "files/age/age_file.h"

namespace tolvex::vault::sealing {
namespace {

// The payload's plaintext: one "key value" line each, in this order. Text
// readable by whoever opens the file with the age tool; values that are
// device text have every byte outside printable ASCII (and '%') written as
// %XX, so that a line is always one line.
constexpr const char* kFirstLine = "tolvex sealed record 1";
constexpr const char* kKeys[] = {"reader", "finger", "sha256", "finger_id",
                                 "block1", "block2", "block3"};
// Eight: the first line and one line per key. Parse needs exactly this many newline-ended lines.
constexpr size_t kLines = 1 + std::size(kKeys);

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Space and control bytes are escaped too, so a value holds no space and the one after its key
    // is the only separator: "A B" becomes "A%20B".
    if (u > 0x20 && u < 0x7f && c != '%') {
      out += c;
    } else {
      out += '%';
      // High nibble, then low nibble: byte 0x0A becomes "%0A".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Lower-case digits are rejected, so only Escape's exact form unescapes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // Escape writes upper case only
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (text[i] != '%') {
      // A raw byte that Escape would have escaped means the text was not written by it.
      if (u <= 0x20 || u >= 0x7f) return std::nullopt;
      out += text[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The plaintext is a secret: it is built and parsed in Secrets, and only
// the record handed back outlives the call.
age::Secret Plaintext(const FingerRecord& r, const Binding& b) {
  // In kKeys order. The finger is a plain decimal number and needs no escaping.
  std::string values[] = {Escape(b.serial),    std::to_string(b.finger), Escape(b.sha256),
                          Escape(r.finger_id), Escape(r.blocks[0]),      Escape(r.blocks[1]),
                          Escape(r.blocks[2])};
  age::Secret out;
  const auto add = [&](std::string_view text) {
    out.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  add(kFirstLine);
  add("\n");
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    add(kKeys[i]);
    add(" ");
    add(values[i]);
    add("\n");
  }
  // The escaped copies hold the secret content and are wiped before they are freed.
  for (std::string& v : values) sodium_memzero(v.data(), v.size());
  return out;
}

struct Parsed {
  Binding binding;
  FingerRecord record;
};

std::optional<Parsed> Parse(std::string_view text) {
  std::string_view lines[kLines];
  for (size_t i = 0; i < kLines; ++i) {
    const size_t end = text.find('\n');
    // Fewer than eight newline-ended lines is not a record.
    if (end == std::string_view::npos) return std::nullopt;
    lines[i] = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  // Anything after the eighth line, or any other first line, is refused too.
  if (!text.empty() || lines[0] != kFirstLine) return std::nullopt;
  std::string values[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    const std::string_view line = lines[i + 1];
    const std::string_view key = kKeys[i];
    // Each line must start with its own key in kKeys order, followed by one space.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
      return std::nullopt;
    auto value = Unescape(line.substr(key.size() + 1));
    if (!value) return std::nullopt;
    values[i] = std::move(*value);
  }
  Parsed p;
  int finger = 0;
  const std::string& f = values[1];
  const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), finger);
  // The whole value must be the number and at most four characters: "12x" and "12345" are both
  // refused.
  if (ec != std::errc() || end != f.data() + f.size() || f.size() > 4) return std::nullopt;
  p.binding = {values[0], finger, values[2]};
  p.record.number = finger;
  p.record.finger_id = std::move(values[3]);
  for (size_t b = 0; b < 3; ++b) p.record.blocks[b] = std::move(values[4 + b]);
  return p;
}

// Refusals by the age format's own failures: what could not open it.
Refusal FromAge(age::OpenFailure f) {
  switch (f) {
    case age::OpenFailure::NeedsIdentity:
    // Both mean the file is sealed, but none of these identities opens it.
    case age::OpenFailure::NoMatch:
      return Refusal::NotForThese;
    case age::OpenFailure::None:
      return Refusal::None;
    default:
      // Any other age failure counts as damage.
      return Refusal::Damaged;
  }
}

}  // namespace

std::optional<std::string> SealRecord(const FingerRecord& record, const Binding& binding,
                                      const Recipients& to) {
  // An empty list is refused, as an unusable key is.
  if (to.empty()) return std::nullopt;
  age::EncryptTo how;
  how.recipients = to;
  std::string error;
  const age::Secret plain = Plaintext(record, binding);
  std::string sealed = age::Encrypt(plain.View(), how, error);
  // An error text and an empty result both count as a failed seal.
  if (!error.empty() || sealed.empty()) return std::nullopt;
  return sealed;
}

std::string RefusalText(Refusal refusal, const Binding& sealed_for) {
  // The serial is escaped as in the payload, so this text stays on one line whatever bytes the
  // serial holds.
  const std::string where =
      "reader " + Escape(sealed_for.serial) + " finger " + std::to_string(sealed_for.finger);
  switch (refusal) {
    case Refusal::None:
      return "";
    case Refusal::NoIdentity:
      return "is sealed, and no identity was given";
    case Refusal::NotForThese:
      return "does not open with the identity given: sealed to other keys, refused";
    case Refusal::Damaged:
      return "does not open: its sealed payload is truncated or altered, refused";
    case Refusal::NotARecord:
      return "opens, but holds no record: refused";
    case Refusal::OtherReader:
    case Refusal::OtherFinger:
      return "was sealed for " + where + ": moved, refused";
    case Refusal::OtherHash:
      return "was sealed with another hash than the vault's row holds: altered, refused";
    case Refusal::HashMismatch:
      return "does not match its hash: damaged, refused";
  }
  // Reached only with a value outside the enum.
  return "refused";
}

OpenedRecord OpenRecord(std::string_view sealed, const Binding& row, const Identities& identities,
                        std::string (*hash)(const FingerRecord&)) {
  OpenedRecord out;
  // Checked before decrypting, so having no identities gives NoIdentity rather than an age
  // failure.
  if (identities.empty()) {
    out.refusal = Refusal::NoIdentity;
    return out;
  }
  age::OpenWith with;
  with.identities = &identities;
  age::Opened opened = age::Decrypt(sealed, with);
  if (!opened.plain) {
    out.refusal = FromAge(opened.failure);
    return out;
  }
  std::optional<Parsed> parsed = Parse(opened.plain->View());
  if (!parsed) {
    out.refusal = Refusal::NotARecord;
    return out;
  }
  // Kept even when refused, so that RefusalText can name the row the payload was sealed for.
  out.sealed_for = parsed->binding;
  // The order tells the most particular reason first: a payload of another
  // row carries that row's hash too.
  if (parsed->binding.serial != row.serial)
    out.refusal = Refusal::OtherReader;
  else if (parsed->binding.finger != row.finger)
    out.refusal = Refusal::OtherFinger;
  else if (parsed->binding.sha256 != row.sha256)
    out.refusal = Refusal::OtherHash;
  else if (hash(parsed->record) != row.sha256)
    out.refusal = Refusal::HashMismatch;
  if (out.refusal == Refusal::None || out.refusal == Refusal::HashMismatch)
    out.record = std::move(parsed->record);
  // The parsed copy of a refused record goes with its wiped buffers.
  sodium_memzero(parsed->record.finger_id.data(), parsed->record.finger_id.size());
  for (std::string& b : parsed->record.blocks) sodium_memzero(b.data(), b.size());
  return out;
}

bool BlankBlocks(const TemplateBlocks& blocks) {
  return std::all_of(blocks.begin(), blocks.end(), [](const std::string& b) {
    // Each block must be non-empty and all '0': {"000","0","00"} is blank, but a set with an empty
    // block is not.
    return !b.empty() && b.find_first_not_of('0') == std::string::npos;
  });
}

bool AnyIdentityIsARecipient(const Identities& identities, const Recipients& recipients) {
  return std::any_of(identities.begin(), identities.end(), [&](const age::X25519Identity& id) {
    const age::X25519Recipient mine = id.Recipient();
    // Compares raw keys: an identity counts when its derived recipient matches any listed one.
    return std::any_of(recipients.begin(), recipients.end(),
                       [&](const age::X25519Recipient& r) { return r.key == mine.key; });
  });
}

bool SameRecipients(const Recipients& a, const Recipients& b) {
  const auto in = [](const Recipients& list, const age::X25519Recipient& r) {
    return std::any_of(list.begin(), list.end(),
                       [&](const age::X25519Recipient& x) { return x.key == r.key; });
  };
  // Containment is checked both ways, so order and duplicates are ignored: {A,A,B} equals {B,A}.
  return std::all_of(a.begin(), a.end(), [&](const auto& r) { return in(b, r); }) &&
         std::all_of(b.begin(), b.end(), [&](const auto& r) { return in(a, r); });
}

std::vector<std::string> RecipientTexts(const Recipients& recipients) {
  std::vector<std::string> out;
  for (const auto& r : recipients) out.push_back(age::RecipientText(r));
  return out;
}

std::optional<Recipients> ParseRecipients(const std::vector<std::string>& texts) {
  Recipients out;
  for (const std::string& t : texts) {
    const auto r = age::ParseRecipient(t);
    // One bad text rejects the whole list, not only that entry.
    if (!r) return std::nullopt;
    out.push_back(*r);
  }
  return out;
}

}  // namespace tolvex::vault::sealing

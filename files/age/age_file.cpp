/*
 * Writes and reads age files with libsodium. Encryptor::Start draws a random file key and wraps it
 * for a passphrase or for each recipient. It authenticates the header text with an HMAC keyed from
 * the file key, and derives the payload key from a random nonce. Add and Finish then stream sealed
 * chunks, through armour when asked. Decrypt runs the reverse: it dearmours, parses the header,
 * unwraps the file key, checks the MAC, then decrypts and authenticates the whole payload before
 * returning it.
 */
#include "files/age/age_file.h"

#include <sodium.h>

#include <cstdlib>

#include "files/age/base64.h"
#include "files/age/header.h"
#include "files/age/hkdf.h"

namespace tolvex::age {
namespace {

std::vector<uint8_t> HeaderMac(const Secret& file_key, const std::string& header) {
  // The MAC key comes from the file key by HKDF with no salt and the label "header", so it depends
  // on this file's key alone.
  const Secret key = Hkdf(file_key.data(), file_key.size(), nullptr, 0, "header", 32);
  std::vector<uint8_t> mac(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(header.data()),
                                header.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The HMAC state holds key material and is wiped before returning.
  sodium_memzero(&state, sizeof state);
  return mac;
}

Secret PayloadKey(const Secret& file_key, const uint8_t* nonce) {
  // The header's random nonce is the salt, so a fresh nonce gives a fresh payload key from the
  // same file key.
  return Hkdf(file_key.data(), file_key.size(), nonce, kPayloadNonceSize, "payload", 32);
}

// libsodium picks its fastest code for this processor once; every later
// call returns at once.
void StartSodium() {
  if (sodium_init() < 0) std::abort();  // its random source cannot be had
}

Opened Fail(OpenFailure f) {
  Opened o;
  o.failure = f;
  return o;
}

}  // namespace

bool LooksLikeAge(std::string_view start) {
  // Any version: a later one is named as such, not as a stranger.
  return start.substr(0, 19) == "age-encryption.org/" || LooksArmoured(start);
}

std::unique_ptr<Encryptor> Encryptor::Start(const EncryptTo& to, std::string& header,
                                            std::string& error) {
  StartSodium();
  // Fails when neither or both are given; when a passphrase and recipients are both given, the
  // first message applies.
  if (to.recipients.empty() == !to.passphrase) {
    error = to.passphrase ? "a passphrase and recipients cannot be used together"
                          : "no recipient to encrypt to";
    return nullptr;
  }
  Secret file_key(kFileKeySize);
  randombytes_buf(file_key.data(), file_key.size());
  std::vector<Stanza> stanzas;
  if (to.passphrase) {
    auto s = WrapScrypt(file_key, *to.passphrase, to.scrypt_log_n);
    if (!s) {
      error = "not enough memory for the passphrase's key derivation";
      return nullptr;
    }
    stanzas.push_back(std::move(*s));
  }
  for (const X25519Recipient& r : to.recipients) {
    auto s = WrapX25519(file_key, r);
    if (!s) {
      error = "the recipient " + RecipientText(r) + " is not a usable key";
      return nullptr;
    }
    stanzas.push_back(std::move(*s));
  }
  const std::string text = HeaderWithoutMac(stanzas);
  uint8_t nonce[kPayloadNonceSize];
  randombytes_buf(nonce, sizeof nonce);
  // The binary header is the stanza text, a space, the base64 MAC and a newline, followed directly
  // by the payload nonce.
  std::string binary = text + " " + Base64(HeaderMac(file_key, text)) + "\n" +
                       std::string(reinterpret_cast<const char*>(nonce), sizeof nonce);
  std::unique_ptr<Encryptor> e(new Encryptor(PayloadKey(file_key, nonce)));
  header.clear();
  // With armour, the begin line goes out first and every later byte passes through the same
  // ArmourWriter, so its line breaks continue across calls.
  if (to.armour) {
    e->armour_.emplace();
    header = e->armour_->Begin();
  }
  header += e->Out(std::move(binary));
  return e;
}

std::string Encryptor::Out(std::string binary) {
  return armour_ ? armour_->Add(binary) : binary;
}

std::string Encryptor::Add(std::string_view plain) {
  return Out(stream_.Add(plain));
}

std::string Encryptor::Finish() {
  // A second Finish returns nothing, so the last chunk and the armour's end line go out only once.
  if (finished_) return "";
  finished_ = true;
  std::string out = Out(stream_.Finish());
  if (armour_) out += armour_->End();
  return out;
}

std::string Encrypt(std::string_view plain, const EncryptTo& to, std::string& error) {
  std::string out;
  auto e = Encryptor::Start(to, out, error);
  if (!e) return "";
  out += e->Add(plain);
  return out + e->Finish();
}

std::string OpenFailureText(OpenFailure f) {
  switch (f) {
    case OpenFailure::None:
      return "";
    case OpenFailure::NotAge:
      return "not an age file";
    case OpenFailure::Unsupported:
      return "written in another version of the age format";
    case OpenFailure::ArmourDamaged:
      return "its armour is damaged (not the lines age writes)";
    case OpenFailure::HeaderDamaged:
      return "its age header is damaged";
    case OpenFailure::NeedsIdentity:
      return "it is encrypted to age recipients: give --identity (or set TOLVEX_IDENTITY)";
    case OpenFailure::NeedsPassphrase:
      return "it is encrypted with a passphrase, and there is no terminal to ask for it";
    case OpenFailure::NoMatch:
      return "no identity given opens it (it was encrypted to other recipients)";
    case OpenFailure::WrongPassphrase:
      return "the passphrase is wrong";
    case OpenFailure::HeaderAltered:
      return "its header has been altered (the MAC does not match)";
    case OpenFailure::PayloadDamaged:
      return "it is truncated or has been altered (its content does not authenticate)";
  }
  return "";
}

Opened Decrypt(std::string_view file, const OpenWith& with) {
  StartSodium();
  std::string dearmoured;
  // Armoured input is decoded first and file then views the dearmoured copy, which must stay alive
  // for every later use of file.
  if (LooksArmoured(file)) {
    std::string error;
    auto binary = Dearmour(file, error);
    if (!binary) return Fail(OpenFailure::ArmourDamaged);
    dearmoured = std::move(*binary);
    file = dearmoured;
  } else if (!LooksLikeAge(file)) {
    return Fail(OpenFailure::NotAge);
  }
  std::string error;
  bool unsupported = false;
  const auto header = ParseHeader(file, error, unsupported);
  // The unsupported flag from ParseHeader separates another format version from a broken header.
  if (!header) return Fail(unsupported ? OpenFailure::Unsupported : OpenFailure::HeaderDamaged);

  bool scrypt = false;
  for (const Stanza& s : header->stanzas) scrypt |= s.type == kScryptType;
  // A passphrase file has one stanza: a second one would let whoever holds
  // that key read what the passphrase's holder believes private to them.
  if (scrypt && header->stanzas.size() != 1) return Fail(OpenFailure::HeaderDamaged);

  Secret file_key;
  if (scrypt) {
    // The passphrase callback runs only here, for a scrypt file; an empty callback counts as
    // having no passphrase.
    std::optional<Secret> passphrase = with.passphrase ? with.passphrase() : std::nullopt;
    if (!passphrase) return Fail(OpenFailure::NeedsPassphrase);
    switch (UnwrapScrypt(header->stanzas[0], *passphrase, file_key)) {
      case Unwrap::Malformed:
        return Fail(OpenFailure::HeaderDamaged);
      case Unwrap::NotMine:
        return Fail(OpenFailure::WrongPassphrase);
      case Unwrap::FileKey:
        break;
    }
  } else {
    // Each stanza is tried with each identity in turn; a malformed stanza fails the whole file at
    // once, even when a later stanza would match.
    if (!with.identities || with.identities->empty()) return Fail(OpenFailure::NeedsIdentity);
    bool found = false;
    for (const Stanza& s : header->stanzas) {
      for (const X25519Identity& id : *with.identities) {
        const Unwrap u = UnwrapX25519(s, id, file_key);
        if (u == Unwrap::Malformed) return Fail(OpenFailure::HeaderDamaged);
        // found takes the result of the comparison, so the inner break also drives the outer one.
        if ((found = u == Unwrap::FileKey)) break;
      }
      if (found) break;
    }
    if (!found) return Fail(OpenFailure::NoMatch);
  }

  // sodium_memcmp compares in constant time, and the MAC is checked before any payload is
  // decrypted.
  if (sodium_memcmp(HeaderMac(file_key, header->mac_input).data(), header->mac.data(),
                    header->mac.size()) != 0)
    return Fail(OpenFailure::HeaderAltered);
  // The payload's nonce counts as the header's end.
  const std::string_view rest = file.substr(header->payload_at);
  // A file that ends inside the nonce counts as a damaged header, not a damaged payload.
  if (rest.size() < kPayloadNonceSize) return Fail(OpenFailure::HeaderDamaged);
  const Secret key = PayloadKey(file_key, reinterpret_cast<const uint8_t*>(rest.data()));
  StreamFailure stream_failure;
  // The detail in stream_failure is not used; every stream failure is reported as PayloadDamaged.
  auto plain = DecryptStream(key, rest.substr(kPayloadNonceSize), stream_failure);
  if (!plain) return Fail(OpenFailure::PayloadDamaged);
  Opened o;
  o.plain = std::move(plain);
  return o;
}

}  // namespace tolvex::age

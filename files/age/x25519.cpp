#include "files/age/x25519.h"

#include <sodium.h>

#include <cctype>
#include <cstdlib>

#include "files/age/base64.h"
#include "files/age/bech32.h"
#include "files/age/hkdf.h"

namespace tolvex::age {
namespace {
constexpr char kRecipientHrp[] = "age";
constexpr char kIdentityHrp[] = "age-secret-key-";
constexpr char kStanzaType[] = "X25519";
constexpr char kInfo[] = "age-encryption.org/v1/X25519";

// The wrapping key: HKDF over the shared secret, salted with the
// ephemeral share and the recipient's key.
Secret WrapKey(const Secret& shared, const uint8_t* share, const X25519Recipient& to) {
  uint8_t salt[64];
  std::copy(share, share + 32, salt);
  std::copy(to.key.begin(), to.key.end(), salt + 32);
  return Hkdf(shared.data(), shared.size(), salt, sizeof salt, kInfo, 32);
}
}  // namespace

std::optional<X25519Recipient> ParseRecipient(const std::string& text) {
  auto decoded = Bech32Decode(text);
  if (!decoded || decoded->hrp != kRecipientHrp || decoded->data.size() != 32) return std::nullopt;
  // Keys are written in lower case; an upper-case one is not ours.
  for (char c : text)
    if (std::isupper(uint8_t(c))) return std::nullopt;
  X25519Recipient r;
  std::copy(decoded->data.begin(), decoded->data.end(), r.key.begin());
  return r;
}

std::string RecipientText(const X25519Recipient& r) {
  return Bech32Encode(kRecipientHrp, std::vector<uint8_t>(r.key.begin(), r.key.end()));
}

std::optional<X25519Identity> X25519Identity::Parse(const std::string& text) {
  auto decoded = Bech32Decode(text);
  std::optional<X25519Identity> out;
  if (decoded && decoded->hrp == kIdentityHrp && decoded->data.size() == 32) {
    out.emplace();
    out->secret_ = Secret(decoded->data.data(), decoded->data.size());
  }
  if (decoded) sodium_memzero(decoded->data.data(), decoded->data.size());
  return out;
}

X25519Identity X25519Identity::Generate() {
  if (sodium_init() < 0) std::abort();  // no random source
  X25519Identity id;
  id.secret_ = Secret(32);
  randombytes_buf(id.secret_.data(), id.secret_.size());
  return id;
}

X25519Recipient X25519Identity::Recipient() const {
  X25519Recipient r;
  crypto_scalarmult_base(r.key.data(), secret_.data());
  return r;
}

std::string X25519Identity::SecretText() const {
  std::vector<uint8_t> bytes(secret_.data(), secret_.data() + secret_.size());
  std::string text = Bech32Encode(kIdentityHrp, bytes);
  sodium_memzero(bytes.data(), bytes.size());
  for (char& c : text) c = char(std::toupper(uint8_t(c)));
  return text;
}

std::optional<Stanza> WrapX25519(const Secret& file_key, const X25519Recipient& to) {
  Secret ephemeral(32);
  randombytes_buf(ephemeral.data(), ephemeral.size());
  uint8_t share[32];
  crypto_scalarmult_base(share, ephemeral.data());
  Secret shared(32);
  // libsodium refuses the all-zero secret that a key of low order gives.
  if (crypto_scalarmult(shared.data(), ephemeral.data(), to.key.data()) != 0) return std::nullopt;
  Stanza s;
  s.type = kStanzaType;
  s.args = {Base64(share, sizeof share)};
  s.body = WrapFileKey(WrapKey(shared, share, to), file_key);
  return s;
}

Unwrap UnwrapX25519(const Stanza& stanza, const X25519Identity& identity, Secret& file_key) {
  if (stanza.type != kStanzaType) return Unwrap::NotMine;
  if (stanza.args.size() != 1) return Unwrap::Malformed;
  const auto share = FromBase64(stanza.args[0]);
  if (!share || share->size() != 32 || stanza.body.size() != kFileKeySize + 16)
    return Unwrap::Malformed;
  Secret shared(32);
  // An all-zero shared secret (a share of low order) is refused by the
  // format: the file key would be open to anyone.
  if (crypto_scalarmult(shared.data(), identity.secret().data(), share->data()) != 0)
    return Unwrap::Malformed;
  return UnwrapFileKey(WrapKey(shared, share->data(), identity.Recipient()), stanza.body, file_key);
}

}  // namespace tolvex::age

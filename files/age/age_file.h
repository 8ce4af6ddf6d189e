#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/age/armour.h"
#include "files/age/scrypt.h"
#include "files/age/secret.h"
#include "files/age/stream.h"
#include "files/age/x25519.h"

namespace tolvex::age {

// Files in the age format (age-encryption.org/v1), which the age tool
// opens and writes too: a header that wraps a random file key for each
// recipient (or for one passphrase) and is authenticated with it, then the
// payload in sealed chunks. Every primitive is libsodium's.

// True when the start of a file is an age header, binary or armoured.
bool LooksLikeAge(std::string_view start);

struct EncryptTo {
  std::vector<X25519Recipient> recipients;
  const Secret* passphrase = nullptr;  // instead of recipients
  int scrypt_log_n = kDefaultScryptLogN;
  bool armour = false;
};

// Encrypts as the plaintext comes: Start() gives the header, Add() the
// sealed chunks as they fill, Finish() the last one.
class Encryptor {
 public:
  // nullptr with the reason in error when there is no recipient, both
  // recipients and a passphrase, or a key that cannot be used.
  static std::unique_ptr<Encryptor> Start(const EncryptTo& to, std::string& header,
                                          std::string& error);
  std::string Add(std::string_view plain);
  std::string Finish();

 private:
  explicit Encryptor(Secret payload_key) : stream_(std::move(payload_key)) {}
  std::string Out(std::string binary);
  StreamWriter stream_;
  std::optional<ArmourWriter> armour_;
  bool finished_ = false;
};

// The whole file at once; "" with error set when it cannot be made.
std::string Encrypt(std::string_view plain, const EncryptTo& to, std::string& error);

// Why a file did not open: a closed list, each with its own text.
enum class OpenFailure {
  None,
  NotAge,           // not an age file at all
  Unsupported,      // another version of the format
  ArmourDamaged,    // the armour is not as the format writes it
  HeaderDamaged,    // the header breaks the format's rules
  NeedsIdentity,    // encrypted to keys, and no identity given
  NeedsPassphrase,  // encrypted with a passphrase, and none can be asked
  NoMatch,          // none of the identities given opens it
  WrongPassphrase,
  HeaderAltered,   // the header's MAC does not match
  PayloadDamaged,  // truncated, or a chunk altered
};
std::string OpenFailureText(OpenFailure f);

struct OpenWith {
  const std::vector<X25519Identity>* identities = nullptr;
  // Asked only when the file is a passphrase file; nullopt when no
  // passphrase can be had (no terminal).
  std::function<std::optional<Secret>()> passphrase;
};

struct Opened {
  std::optional<Secret> plain;  // the whole plaintext, authenticated
  OpenFailure failure = OpenFailure::None;
  std::string Reason() const { return OpenFailureText(failure); }
};
// Opens and authenticates the whole file before giving any of it back.
Opened Decrypt(std::string_view file, const OpenWith& with);

}  // namespace tolvex::age

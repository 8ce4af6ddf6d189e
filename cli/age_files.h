#pragma once
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli_env.h"
#include "files/age/age_file.h"

namespace tolvex::cli {

// Backups, template files and exports in the age format, so that the age
// tool opens ours and we open its: what the options ask for.
struct AgeOptions {
  std::vector<std::string> recipients;  // --recipient age1… (repeatable)
  std::string recipients_file;          // --recipients-file FILE
  bool passphrase = false;              // --passphrase: asked on the terminal
  bool armor = false;                   // --armor: ASCII armour
  std::string identity;                 // --identity FILE, else $TOLVEX_IDENTITY
};

// What a file is to be encrypted to. The passphrase, if any, is held only
// as long as this is.
class AgeSeal {
 public:
  age::EncryptTo To() const;

 private:
  friend std::unique_ptr<AgeSeal> SealFromOptions(CliEnv&, const AgeOptions&, const std::string&,
                                                  std::string&);
  std::vector<age::X25519Recipient> recipients_;
  std::optional<age::Secret> passphrase_;
  bool armour_ = false;
  int log_n_ = age::kDefaultScryptLogN;
};

// The keys --recipient and --recipients-file name, added to out; false
// with the reason when one is not a key or the file cannot be read.
bool ReadRecipientOptions(const AgeOptions& o, std::vector<age::X25519Recipient>& out,
                          std::string& error);

// nullptr with error empty when no option asks for encryption; nullptr
// with error set when the options cannot be used (a bad key, an unreadable
// recipients file, passphrases that differ, no terminal to ask on).
std::unique_ptr<AgeSeal> SealFromOptions(CliEnv& env, const AgeOptions& o, const std::string& file,
                                         std::string& error);

// The identities (AGE-SECRET-KEY-1… lines) of an identity file; nullopt
// with the reason, naming the file and never a key.
std::optional<std::vector<age::X25519Identity>> ReadIdentityFile(const std::string& path,
                                                                 std::string& error);

// A file's content, decrypted when it is an age file (binary or armoured):
// opened with the identity file or the passphrase asked on the terminal,
// and wholly authenticated before any of it is given back. path "-" reads
// standard input. nullopt with the reason in error.
std::optional<age::Secret> ReadMaybeSealed(CliEnv& env, const AgeOptions& o,
                                           const std::string& path, std::string& error);

// Reads a Secret's bytes as a stream, without a copy that would not be
// wiped.
class SecretStream : public std::istream {
 public:
  explicit SecretStream(age::Secret& bytes) : std::istream(&buf_), buf_(bytes) {}

 private:
  struct Buf : std::streambuf {
    explicit Buf(age::Secret& b) {
      char* p = reinterpret_cast<char*>(b.data());
      setg(p, p, p + b.size());
    }
  } buf_;
};

}  // namespace tolvex::cli

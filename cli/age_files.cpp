/*
 * Reads whole files or standard input into age::Secret buffers under a 64 MiB cap, decrypting them
 * when they carry an age header. It also turns the age options into an AgeSeal, which later yields
 * the settings to encrypt with. ReadPath and ReadWhole feed both ReadIdentityFile and
 * ReadMaybeSealed. Ask is the one place a passphrase is taken from the terminal, and
 * SealFromOptions asks it twice before keeping it. Every failure comes back as an empty result or
 * a nullptr, with a message in the caller's error string.
 */
#include "cli/age_files.h"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/safe_file.h"
#include "files/age/key_files.h"

namespace tolvex::cli {
namespace {

// Anything larger is not a backup, a template or an export (1,000 records
// are under a megabyte): refused before it is read into memory.
constexpr size_t kMaxFile = 64u << 20;

// The whole file, or nullopt with the reason.
std::optional<age::Secret> ReadWhole(std::istream& in, const std::string& shown,
                                     std::string& error) {
  age::Secret bytes;
  // The file is read in 64 KiB chunks. This stack copy is wiped on both exits below, so template
  // bytes do not stay in it.
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto n = size_t(in.gcount());
    bytes.Append(reinterpret_cast<const uint8_t*>(buffer), n);
    // The cap is checked after each append, so at most one chunk past 64 MiB is held before the
    // file is refused. A 65 MiB file fails on the chunk that crosses the cap.
    if (bytes.size() > kMaxFile) {
      error = shown + ": larger than 64 MiB; not a file of ours";
      sodium_memzero(buffer, sizeof buffer);
      return std::nullopt;
    }
  }
  sodium_memzero(buffer, sizeof buffer);
  // End of file sets failbit and ends the loop normally. Only badbit marks a real read failure, so
  // a short or empty file returns what was read, possibly nothing.
  if (in.bad()) {
    error = "cannot read " + shown;
    return std::nullopt;
  }
  return bytes;
}

std::optional<age::Secret> ReadPath(const std::string& path, std::string& error) {
  // ReadProblem gives a non-empty reason when the path should not be read, and that reason is used
  // as the message unchanged.
  if (const std::string why = ReadProblem(path); !why.empty()) {
    error = why;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  return ReadWhole(in, path, error);
}

// A passphrase typed on the terminal; nullopt when none can be asked.
std::optional<age::Secret> Ask(CliEnv& env, const std::string& prompt) {
  if (!env.ask_secret) return std::nullopt;
  std::optional<std::string> typed = env.ask_secret(prompt);
  if (!typed) return std::nullopt;
  // The typed text is copied into a Secret and the std::string's bytes are wiped, so only the
  // Secret keeps the passphrase.
  age::Secret secret(*typed);
  sodium_memzero(typed->data(), typed->size());
  return secret;
}

}  // namespace

age::EncryptTo AgeSeal::To() const {
  age::EncryptTo to;
  to.recipients = recipients_;
  // This points into the seal's own passphrase_, so the EncryptTo returned is usable only while
  // this AgeSeal lives. A nullptr means key recipients only.
  to.passphrase = passphrase_ ? &*passphrase_ : nullptr;
  to.scrypt_log_n = log_n_;
  to.armour = armour_;
  return to;
}

bool ReadRecipientOptions(const AgeOptions& o, std::vector<age::X25519Recipient>& out,
                          std::string& error) {
  // Keys given on the command line come first, then the file's keys. The first bad key stops the
  // read and leaves the keys already pushed in out.
  for (const std::string& text : o.recipients) {
    const auto r = age::ParseRecipient(text);
    if (!r) {
      error = "--recipient " + PlainText(text) + " is not an age recipient (age1…)";
      return false;
    }
    out.push_back(*r);
  }
  if (!o.recipients_file.empty()) {
    auto text = ReadPath(o.recipients_file, error);
    if (!text) return false;
    std::string why;
    const auto list = age::ReadRecipients(text->View(), why);
    if (!list) {
      error = o.recipients_file + ": " + why;
      return false;
    }
    out.insert(out.end(), list->begin(), list->end());
  }
  return true;
}

std::unique_ptr<AgeSeal> SealFromOptions(CliEnv& env, const AgeOptions& o, const std::string& file,
                                         std::string& error) {
  // The error is cleared first, so a nullptr with an empty error means that no encryption was
  // asked for.
  error.clear();
  const bool to_keys = !o.recipients.empty() || !o.recipients_file.empty();
  // With neither a key nor a passphrase the file is written plain. --armor given alone is the one
  // case that makes this an error.
  if (!to_keys && !o.passphrase) {
    if (o.armor) error = "--armor needs --recipient, --recipients-file or --passphrase";
    return nullptr;
  }
  if (to_keys && o.passphrase) {
    // The age format allows a passphrase only alone.
    error = "--passphrase cannot be used with --recipient or --recipients-file";
    return nullptr;
  }
  std::unique_ptr<AgeSeal> seal(new AgeSeal);
  seal->armour_ = o.armor;
  // The scrypt work factor comes from the environment, so a passphrase seal uses env.scrypt_log_n
  // rather than the class default.
  seal->log_n_ = env.scrypt_log_n;
  if (!ReadRecipientOptions(o, seal->recipients_, error)) return nullptr;
  if (o.passphrase) {
    const std::string shown = file == "-" ? std::string("standard output") : file;
    // The prompt names the file being written, or "standard output" when the file is "-".
    auto first = Ask(env, "Passphrase for " + shown + ": ");
    if (!first) {
      error = "--passphrase is asked on the terminal, and there is none";
      return nullptr;
    }
    if (first->empty()) {
      error = "an empty passphrase protects nothing; none was used";
      return nullptr;
    }
    const auto again = Ask(env, "The same passphrase again: ");
    // A missing second answer counts as a mismatch. The two Secrets are compared through their
    // views, and nothing is kept unless they match.
    if (!again || again->View() != first->View()) {
      error = "the two passphrases differ; nothing was written";
      return nullptr;
    }
    seal->passphrase_ = std::move(first);
  }
  return seal;
}

std::optional<std::vector<age::X25519Identity>> ReadIdentityFile(const std::string& path,
                                                                 std::string& error) {
  auto text = ReadPath(path, error);
  if (!text) return std::nullopt;
  // An age header on the identity file itself is refused rather than decrypted.
  if (age::LooksLikeAge(text->View())) {
    error = path + ": an identity file that is itself encrypted is not supported";
    return std::nullopt;
  }
  std::string why;
  auto ids = age::ReadIdentities(text->View(), why);
  if (!ids) error = path + ": " + why;
  return ids;
}

std::optional<age::Secret> ReadMaybeSealed(CliEnv& env, const AgeOptions& o,
                                           const std::string& path, std::string& error) {
  const bool from_stdin = path == "-";
  const std::string shown = from_stdin ? std::string("standard input") : path;
  std::optional<age::Secret> bytes;
  if (from_stdin) {
    if (!env.in) {
      error = "cannot read standard input";
      return std::nullopt;
    }
    bytes = ReadWhole(*env.in, shown, error);
  } else {
    bytes = ReadPath(path, error);
  }
  // A failed read passes its nullopt through. Content without an age header is returned exactly as
  // it was read.
  if (!bytes || !age::LooksLikeAge(bytes->View())) return bytes;

  std::vector<age::X25519Identity> identities;
  // Without --identity (or TOLVEX_IDENTITY, which RunCli copies in) the identity list stays empty,
  // and only the passphrase callback can open the file.
  if (!o.identity.empty()) {
    auto ids = ReadIdentityFile(o.identity, error);
    if (!ids) return std::nullopt;
    identities = std::move(*ids);
  }
  age::OpenWith with;
  with.identities = &identities;
  // The passphrase is a callback rather than asked up front, so the terminal is prompted only if
  // Decrypt calls it. It captures env and shown by reference; both live through the Decrypt call.
  with.passphrase = [&] { return Ask(env, "Passphrase for " + shown + ": "); };
  age::Opened opened = age::Decrypt(bytes->View(), with);
  if (!opened.plain) {
    // Nothing of a file that fails to open is returned. The reason comes from Opened.
    error = shown + ": " + opened.Reason() + "; nothing was used of it";
    return std::nullopt;
  }
  return std::move(opened.plain);
}

}  // namespace tolvex::cli

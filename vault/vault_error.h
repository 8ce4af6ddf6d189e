#pragma once
#include <stdexcept>
#include <string>

namespace tolvex::vault {

// Every way the vault can fail, as the user is told it. A closed list: a
// new cause of failure gets a kind here and a reason in vault_error.cpp.
enum class VaultFailure {
  Locked,       // another program holds the vault's lock past the busy wait
  Full,         // no space left on the device (or over the quota)
  ReadOnly,     // the file, its folder or its file system may not be written
  NoAccess,     // the file may not even be read
  Damaged,      // pages or indexes broken, rows that refer to missing rows
  NotAVault,    // not an SQLite file, an empty one, or another program's
  NewerSchema,  // made by a newer tolvex
  IsFolder,     // --vault named a folder
  Missing,      // no such file (or no such folder to create it in)
  Io,           // the system failed a read, write or sync
  OutOfMemory,
  // A vault on a database server:
  BadUrl,                // the URL cannot be used; nothing was sent
  ServerDown,            // nothing answers at the server's address
  AuthenticationFailed,  // the server refused the login
  TlsRefused,            // no TLS connection where one was asked for
  ServerGone,            // the connection broke after it was made
  // A vault copied into one that holds readers or runs already.
  NotEmpty,
  NeedsIdentity,  // a sealed vault's records were to be opened without an identity
  RecordRefused,  // a sealed record does not open or belongs to another row
  BadRecipient,   // a recipient's key cannot be sealed to
  Other,          // anything else the engine reports, in its own words
};

// One failure of the vault: its kind, the reason as a sentence for the user
// ("the vault is locked by another program"), what the system or SQLite
// said (which may be empty) and the vault file when known. what() holds all
// of it for a message line: "site.db: the vault is read-only (...)".
class VaultError : public std::runtime_error {
 public:
  VaultError(VaultFailure kind, std::string reason, std::string detail = "", std::string file = "");
  VaultFailure kind() const { return kind_; }
  const std::string& reason() const { return reason_; }
  const std::string& detail() const { return detail_; }
  const std::string& file() const { return file_; }
  // The same failure, naming the file (when it names none yet).
  VaultError In(const std::string& file) const;

 private:
  VaultFailure kind_;
  std::string reason_, detail_, file_;
};

// The kind's short name for JSON ("locked", "full", "read-only", ...).
const char* VaultFailureName(VaultFailure kind);
// The kind's reason when nothing more particular is known.
const char* VaultFailureReason(VaultFailure kind);

// A failure of the given kind with its usual reason.
VaultError MakeVaultError(VaultFailure kind, const std::string& detail = "");

}  // namespace tolvex::vault

#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "files/age/age_file.h"

namespace tolvex::cli {

// A file written whole or not at all. The bytes go into a temporary file in
// the target's folder; Commit() flushes it, syncs it to the disk and renames
// it over the target, so an earlier file of that name stays as it was until
// the new one is complete. A new file is readable by its owner alone,
// whatever the umask (the temporary and the partial file too); one that
// replaces an earlier file takes that file's mode. KeepPartial() moves what was written to
// "<target>.partial" instead, for a run that ended early. A target that
// exists and is no plain file (a device such as /dev/full, a pipe) is
// written straight, as there is nothing to rename over.
//
// Every write, flush, sync, close and rename is checked; the first failure
// is kept as "cannot write <path>: <the system's reason>" and every later
// step then fails too.
class SafeFile {
 public:
  // Starts the file: refuses a folder, makes the temporary file. Returns
  // nullptr with the reason in error when that cannot be done.
  static std::unique_ptr<SafeFile> Create(const std::string& target, std::string& error);
  ~SafeFile();  // an unfinished file is removed
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // From now on every Write is encrypted in the age format to `to`; the
  // file's end (Commit, KeepPartial) closes the encryption, so a partial
  // file is a whole age file too. False with the reason kept when the
  // encryption cannot start.
  bool Seal(const age::EncryptTo& to);
  bool Write(const std::string& bytes);
  // Flushes to the system, so that a program that ends now loses nothing.
  bool Flush();
  // Syncs, closes and renames over the target.
  bool Commit();
  // Syncs, closes and renames to PartialPath(). False when nothing could be
  // kept (the temporary file is then removed).
  bool KeepPartial();
  // Removes the temporary file.
  void Discard();

  const std::string& Target() const { return target_; }
  std::string PartialPath() const { return target_ + ".partial"; }
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // Written straight into a device or pipe (no temporary file, no partial).
  bool Direct() const { return direct_; }

 private:
  SafeFile() = default;
  bool Fail(int error_number);
  bool WriteRaw(const std::string& bytes);
  bool Close();
  bool Finish(const std::string& final_path);

  std::string target_;  // where the file ends up (links followed)
  std::string shown_;   // the name the user gave, for messages
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool direct_ = false;
  bool done_ = false;
  std::string error_;
  int cleanup_slot_ = -1;
  std::unique_ptr<age::Encryptor> sealed_;
};

// "cannot read PATH: <reason>" when path cannot be opened for reading (a
// folder is named as one); "" when it can.
std::string ReadProblem(const std::string& path);

// What the system provides for it, one file per system. The file itself is
// made owner-only (files/owner_only.h): what it holds may be templates.
namespace file_sys {
// Pushes the file's data to the disk; 0 or an errno value. Files that
// cannot be synced (a device, a pipe) count as synced.
int Sync(std::FILE* file);
// Makes a rename in folder durable; failures are ignored (not every
// system or file system can).
void SyncFolder(const std::string& folder);
// Renames over an existing file; 0 or an errno value.
int Replace(const std::string& from, const std::string& to);
// Gives path the permission bits of model, when model exists.
void CopyMode(const std::string& model, const std::string& path);
}  // namespace file_sys

}  // namespace tolvex::cli

#include "cli/safe_file.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "files/owner_only.h"
#include "platform/exit_cleanup.h"

namespace tolvex::cli {
namespace fs = std::filesystem;
namespace {

std::string Reason(int error_number) {
  return std::generic_category().message(error_number);
}

// ".<name>.<random>.tmp" beside the target: hidden, and unlike any name a
// user would give.
std::string TempName(const fs::path& target) {
  static std::mt19937_64 random{std::random_device{}()};
  char tail[24];
  std::snprintf(tail, sizeof tail, ".%012llx.tmp",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return (target.parent_path() / ("." + target.filename().string() + tail)).string();
}

}  // namespace

std::unique_ptr<SafeFile> SafeFile::Create(const std::string& target, std::string& error) {
  std::unique_ptr<SafeFile> f(new SafeFile);
  f->shown_ = target;
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(target), ec);
  if (ec) path = target;
  // A link is followed: the file it leads to is the one replaced.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) path = real;
  }
  f->target_ = path.string();
  const fs::file_status st = fs::status(path, ec);
  if (fs::is_directory(st)) {
    error = "cannot write " + target + ": " + Reason(EISDIR);
    return nullptr;
  }
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    f->direct_ = true;
    f->file_ = std::fopen(f->target_.c_str(), "wb");
    if (!f->file_) {
      error = "cannot write " + target + ": " + Reason(errno);
      return nullptr;
    }
    return f;
  }
  for (int tries = 0; tries < 4 && !f->file_; ++tries) {
    f->temp_ = TempName(path);
    f->file_ = files::CreateNewOwnerOnly(f->temp_);
    if (!f->file_ && errno != EEXIST) break;
  }
  if (!f->file_) {
    error = "cannot write " + target + ": " + Reason(errno);
    return nullptr;
  }
  file_sys::CopyMode(f->target_, f->temp_);
  // Should the program have to end at once, the bytes written so far are
  // kept where an ended run keeps them.
  f->cleanup_slot_ = AddExitCleanup(f->temp_, f->PartialPath());
  return f;
}

SafeFile::~SafeFile() {
  if (!done_) Discard();
}

bool SafeFile::Fail(int error_number) {
  if (error_.empty()) error_ = "cannot write " + shown_ + ": " + Reason(error_number);
  return false;
}

bool SafeFile::Seal(const age::EncryptTo& to) {
  std::string header, why;
  sealed_ = age::Encryptor::Start(to, header, why);
  if (!sealed_) {
    if (error_.empty()) error_ = "cannot encrypt " + shown_ + ": " + why;
    return false;
  }
  return WriteRaw(header);
}

bool SafeFile::Write(const std::string& bytes) {
  if (Failed() || !file_) return false;
  return WriteRaw(sealed_ ? sealed_->Add(bytes) : bytes);
}

bool SafeFile::WriteRaw(const std::string& bytes) {
  if (Failed() || !file_) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return Fail(errno);
  return true;
}

bool SafeFile::Flush() {
  if (Failed() || !file_) return false;
  if (std::fflush(file_) != 0) return Fail(errno);
  return true;
}

bool SafeFile::Close() {
  if (!file_) return !Failed();
  // The last chunk: what was held back is written, sealed as the end.
  if (sealed_) WriteRaw(sealed_->Finish());
  sealed_.reset();
  bool ok = Flush();
  if (ok) {
    if (const int e = file_sys::Sync(file_)) ok = Fail(e);
  }
  if (std::fclose(file_) != 0 && ok) ok = Fail(errno);
  file_ = nullptr;
  return ok;
}

bool SafeFile::Finish(const std::string& final_path) {
  RemoveExitCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  if (const int e = file_sys::Replace(temp_, final_path)) {
    std::remove(temp_.c_str());
    done_ = true;
    return Fail(e);
  }
  file_sys::SyncFolder(fs::path(final_path).parent_path().string());
  done_ = true;
  return true;
}

bool SafeFile::Commit() {
  if (done_) return !Failed();
  const bool closed = Close();
  if (direct_) return done_ = true, closed;
  if (!closed) {
    Discard();
    return false;
  }
  return Finish(target_);
}

bool SafeFile::KeepPartial() {
  if (done_) return false;
  if (direct_) {
    Close();
    done_ = true;
    return false;
  }
  // What reached the file is kept even after a failed write: every whole
  // line in it is a record read from the reader, and restore names a line
  // cut short.
  Close();
  const std::string write_error = error_;
  error_.clear();
  const bool kept = Finish(PartialPath());
  if (!write_error.empty()) error_ = write_error;
  return kept;
}

void SafeFile::Discard() {
  sealed_.reset();
  RemoveExitCleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!direct_ && !temp_.empty()) std::remove(temp_.c_str());
  done_ = true;
}

std::string ReadProblem(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "cannot read " + path + ": " + Reason(EISDIR);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot read " + path + ": " + Reason(errno);
  std::fclose(f);
  return "";
}

}  // namespace tolvex::cli

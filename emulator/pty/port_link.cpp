/*
 * Creates and removes the COM<N> symbolic link to the pseudo-terminal, together with the
 * COM<N>.pid file beside it. Create builds the directory chain, decides from the recorded process
 * and the link's target whether an existing name may be replaced, then writes the link and the pid
 * file. Remove deletes both only while the link still points at this object's target. removed_
 * makes Remove act once, so the destructor does nothing after an explicit Remove.
 */
#include "emulator/pty/port_link.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tolvex::emu {
namespace {

// mkdir -p, new directories private to the user: the links in them decide
// which device the program opens.
bool MakeDirs(const std::string& dir) {
  // Makes each '/' prefix in turn, "a/b" giving "a" then "a/b"; starting at 1 skips the root.
  // Directories that already exist keep their modes.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink does not terminate the buffer; a failure or an empty result gives an empty string.
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The emulator that made a link, when it still runs.
bool MakerAlive(const std::string& pid_path) {
  std::ifstream in(pid_path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  // EPERM means the process exists but belongs to another user, so it still counts as alive.
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::unique_ptr<PortLink> PortLink::Create(const std::string& dir, int number,
                                           const std::string& target, std::string& error) {
  if (!MakeDirs(dir)) {
    error = "cannot make the ports directory " + dir;
    return nullptr;
  }
  const std::string path = dir + "/COM" + std::to_string(number);
  const std::string pid_path = path + ".pid";
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    const bool is_link = S_ISLNK(st.st_mode);
    const bool had_pid = access(pid_path.c_str(), F_OK) == 0;
    const bool target_exists = stat(path.c_str(), &st) == 0;
    // A name that is no link, a link whose maker still runs, or a link without a pid file to a
    // device that exists is kept. A dangling link, or one whose maker has gone, is replaced.
    const bool in_use = !is_link || MakerAlive(pid_path) || (!had_pid && target_exists);
    if (in_use) {
      error = path + " is in use (-> " + ReadLink(path) + "); remove it if nothing uses it";
      return nullptr;
    }
    unlink(path.c_str());
  }
  unlink(pid_path.c_str());
  if (symlink(target.c_str(), path.c_str()) != 0) {
    error = "cannot make the link " + path;
    return nullptr;
  }
  std::ofstream(pid_path) << getpid() << '\n';
  return std::unique_ptr<PortLink>(new PortLink(path, target));
}

void PortLink::Remove() {
  if (removed_) return;
  removed_ = true;
  if (ReadLink(path_) != target_) return;  // taken over by someone else
  unlink(path_.c_str());
  unlink((path_ + ".pid").c_str());
}

PortLink::~PortLink() {
  Remove();
}

}  // namespace tolvex::emu

#include "platform/unix/serial_unix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/line_settings.h"
#include "platform/unix/termios_settings.h"
#include "platform/unix/uucp_lock.h"

namespace tolvex {
namespace {

// A write that the port does not take within this time (plus the time its
// bytes need on the wire) is given up: a dead port must not hang the program.
constexpr int64_t kWriteGraceUs = 1'000'000;

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void SleepUntilUs(int64_t until_us) {
  const timespec ts{time_t(until_us / 1'000'000), long(until_us % 1'000'000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Milliseconds left until deadline_us for poll, at least 1 while any is left.
int PollTimeoutMs(int64_t deadline_us) {
  const int64_t left = deadline_us - MonotonicUs();
  return left <= 0 ? 0 : int((left + 999) / 1000);
}

class UnixSerialPort : public SerialPort {
 public:
  UnixSerialPort(int fd, const termios& saved, unsigned byte_time_us,
                 std::unique_ptr<UucpLock> lock)
      : fd_(fd), saved_(saved), byte_time_us_(byte_time_us), lock_(std::move(lock)) {}

  ~UnixSerialPort() override {
    // TCSANOW: waiting for output to drain could block on a dead port.
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    close(fd_);
    lock_.reset();  // the lock file goes last, once the port is free
  }

  int ReadByte(uint8_t& byte) override {
    if (head_ < tail_) {
      byte = buffer_[head_++];
      return 1;
    }
    // Whatever has come, in one read: a reply arrives in bursts, and a
    // system call per byte would cost more than the waiting saves. After a
    // wait that found bytes, the first read takes them without a poll.
    if (Fill()) {
      byte = buffer_[head_++];
      return 1;
    }
    const int64_t start = MonotonicUs();
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, 1);
    if (r > 0 && (p.revents & POLLIN)) {
      if (Fill()) {
        byte = buffer_[head_++];
        return 1;
      }
      if (errno == EAGAIN || errno == EINTR) return 0;
    } else if (r == 0 || (r < 0 && errno == EINTR)) {
      return 0;
    }
    // Hung up or failed (an unplugged adapter, a closed pseudo-terminal):
    // poll returns at once from now on, so spend the read's millisecond here
    // and let the caller's time limit end its wait.
    SleepUntilUs(start + 1000);
    return 0;
  }

  bool WaitReadable(uint32_t timeout_ms) override {
    if (head_ < tail_) return true;
    const int64_t deadline = MonotonicUs() + int64_t(timeout_ms) * 1000;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, PollTimeoutMs(deadline));
      if (r == 0) return false;
      if (r < 0 && errno == EINTR) continue;
      // A hung-up line reads as readable too (POLLIN with POLLHUP): only
      // bytes still waiting count then.
      int waiting = 0;
      if (r > 0 && (p.revents & POLLIN) &&
          (!(p.revents & (POLLHUP | POLLERR)) || (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0)))
        return true;
      // Hung up or failed: poll would return at once from now on.
      SleepUntilUs(deadline);
      return false;
    }
  }

  void Write(const uint8_t* data, size_t count) override {
    const int64_t deadline = MonotonicUs() + kWriteGraceUs + int64_t(count) * byte_time_us_;
    while (count > 0) {
      const ssize_t n = write(fd_, data, count);
      if (n > 0) {
        data += n;
        count -= size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, PollTimeoutMs(deadline)) <= 0) return;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
    Drain(deadline);
  }

  void DiscardInput() override {
    head_ = tail_ = 0;
    tcflush(fd_, TCIFLUSH);
  }

 private:
  // Returns once the bytes have left the port, as a write on a port without
  // write time-out does: the reply time limit counts from the end of the
  // request on the wire, which on a slow line is well after write() returned.
  void Drain(int64_t deadline_us) const {
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
      const int64_t now = MonotonicUs();
      if (now >= deadline_us) return;
      const int64_t wait = std::max<int64_t>(int64_t(queued) * byte_time_us_, 200);
      SleepUntilUs(std::min(now + wait, deadline_us));
    }
  }

  // Reads what is waiting into the buffer (the descriptor does not block);
  // false when nothing came, with errno telling why.
  bool Fill() {
    const ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // end of file: the far side has gone
      return false;
    }
    head_ = 0;
    tail_ = size_t(n);
    return true;
  }

  int fd_;
  termios saved_;
  uint8_t buffer_[256];
  size_t head_ = 0, tail_ = 0;  // bytes read from the device, not yet taken
  unsigned byte_time_us_;
  std::unique_ptr<UucpLock> lock_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& path, const std::string& settings,
                                             const std::vector<std::string>& lock_dirs) {
  // Terminal programs keep out of a port by its lock file, not by flock:
  // honour theirs, and leave ours while the port is open. A failed open
  // below drops the lock again with this object.
  auto lock = UucpLock::Take(path, lock_dirs);
  if (!lock) return nullptr;
  // Non-blocking: without carrier a modem line would block the open itself.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios saved{};
  // The flock keeps out every other program that takes it, root included;
  // TIOCEXCL keeps out other users' plain opens.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &saved) != 0) {
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);

  const termios t = WorkingState(saved, settings);
  tcsetattr(fd, TCSANOW, &t);

  termios applied{};
  if (tcgetattr(fd, &applied) != 0) applied = t;
  return std::make_unique<UnixSerialPort>(fd, saved, LineSettingsOf(applied).ByteTimeUs(),
                                          std::move(lock));
}

std::unique_ptr<SerialPort> UnixSerialPorts::Open(int number, const std::string& settings) {
  const PortRoots roots = roots_ ? *roots_ : PortRoots::FromEnvironment();
  const ComEntry entry = LookUpCom(number, roots);
  if (entry.path.empty()) return nullptr;
  if (!entry.problem.empty() || !entry.url.empty())
    return servers_.Open(entry.url, entry.problem, settings);
  return OpenSerialDevice(entry.path, settings, roots.lock_dirs);
}

}  // namespace tolvex

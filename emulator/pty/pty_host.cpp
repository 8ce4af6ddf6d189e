#include "emulator/pty/pty_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/pty/control.h"
#include "emulator/pty/output_schedule.h"
#include "emulator/pty/port_link.h"
#include "emulator/pty/trace_line.h"
#include "files/owner_only.h"
#include "platform/unix/termios_settings.h"

namespace tolvex::emu {
namespace {

volatile sig_atomic_t g_stop_signal = 0;
void OnStopSignal(int sig) {
  g_stop_signal = sig;
}

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Control lines arrive in pieces; this collects them into whole lines.
struct LineSource {
  int fd = -1;
  std::string partial;
};

class PtyHost {
 public:
  PtyHost(ReaderEmulator& reader, const HostSetup& setup) : reader_(reader), setup_(setup) {}
  ~PtyHost();
  int Run();

 private:
  bool Start(std::string& error);
  void Loop();
  void OnHeard(const uint8_t* data, size_t count);
  void OnPortEvents();
  void ReadControl(LineSource& source);
  void SendDue();
  void WriteTrace(size_t from, unsigned baud = 0);

  ReaderEmulator& reader_;
  const HostSetup& setup_;
  int master_ = -1, slave_ = -1, inotify_ = -1;
  std::string slave_name_;
  std::unique_ptr<PortLink> link_;
  FILE* trace_ = nullptr;
  LineSource stdin_{STDIN_FILENO, {}};
  LineSource fifo_;
  bool made_fifo_ = false;

  uint64_t start_us_ = MonotonicUs();
  OutputSchedule schedule_;
  std::string out_;                 // due bytes the master has not taken yet
  uint64_t to_reader_busy_us_ = 0;  // when the last request byte has crossed the wire
  int program_opens_ = 0;           // the program's descriptors on the port
  bool quit_ = false, vanished_ = false;

  uint64_t Now() const { return MonotonicUs() - start_us_; }
};

bool PtyHost::Start(std::string& error) {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    error = "cannot make a pseudo-terminal";
    return false;
  }
  slave_name_ = name;
  schedule_.SetAdapterLatencyUs(setup_.adapter_latency_ms * 1000);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Raw from the start, so nothing is echoed back to the reader between the
  // program's opens; 9600,n,8,1 like a UART nobody has set up.
  termios t{};
  tcgetattr(slave_, &t);
  t = WorkingState(t, "9600,n,8,1");
  tcsetattr(slave_, TCSANOW, &t);

  // The program's opens and closes of the port, to end an endless stream
  // when it lets go of the port.
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ >= 0) inotify_add_watch(inotify_, name, IN_OPEN | IN_CLOSE);

  if (!setup_.trace_path.empty()) {
    // Owner-only: the trace shows the templates the emulated reader holds.
    if (files::PrepareOwnerOnly(setup_.trace_path) == 0)
      trace_ = std::fopen(setup_.trace_path.c_str(), "we");
    if (!trace_) {
      error = "cannot write the trace file " + setup_.trace_path;
      return false;
    }
  }
  if (!setup_.control_path.empty()) {
    struct stat st {};
    if (stat(setup_.control_path.c_str(), &st) != 0) {
      made_fifo_ = mkfifo(setup_.control_path.c_str(), 0600) == 0;
    } else if (!S_ISFIFO(st.st_mode)) {
      error = setup_.control_path + " exists and is no FIFO";
      return false;
    }
    // Read and write: the FIFO then never reads as ended when a writer closes.
    fifo_.fd = open(setup_.control_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_.fd < 0) {
      error = "cannot open the control FIFO " + setup_.control_path;
      return false;
    }
  }
  link_ = PortLink::Create(setup_.ports_dir, setup_.com, slave_name_, error);
  return link_ != nullptr;
}

PtyHost::~PtyHost() {
  link_.reset();
  if (made_fifo_) unlink(setup_.control_path.c_str());
  for (int fd : {master_, slave_, inotify_, fifo_.fd}) {
    if (fd >= 0) close(fd);
  }
  if (trace_) std::fclose(trace_);
}

int PtyHost::Run() {
  std::string error;
  if (!Start(error)) {
    std::fprintf(stderr, "tolvex-emulator: %s\n", error.c_str());
    return 2;
  }
  Say("tolvex-emulator: COM" + std::to_string(setup_.com) + " is " + slave_name_ + " via " +
      link_->Path() + ", reader at " + reader_.Settings().ToText());
  Loop();
  if (vanished_) {
    Say("tolvex-emulator: vanished");
  } else if (g_stop_signal) {
    Say("tolvex-emulator: stopped by signal " + std::to_string(int(g_stop_signal)));
  }
  return 0;
}

void PtyHost::Loop() {
  sigset_t wait_mask;
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, sig);

  while (!quit_ && !vanished_ && !g_stop_signal) {
    std::vector<pollfd> fds = {{master_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                               {inotify_, POLLIN, 0},
                               {stdin_.fd, POLLIN, 0},
                               {fifo_.fd, POLLIN, 0}};
    timespec timeout{};
    timespec* wait = nullptr;
    if (out_.empty()) {
      if (const auto due = schedule_.NextDueUs()) {
        const uint64_t now = Now();
        // At least a millisecond between writes: at high rates the bytes go
        // out in small chunks with the right average rate, not one wake-up
        // per byte. When the rest of a reply is due within that millisecond,
        // it goes out when due, so a reply does not end up to 1 ms late.
        const auto last = schedule_.LastDueUs();
        uint64_t left = 0;
        if (*due > now) {
          left = (!schedule_.Babbling() && last && *last <= now + 1000)
                     ? *last - now
                     : std::max<uint64_t>(*due - now, 1000);
        }
        timeout = {time_t(left / 1'000'000), long(left % 1'000'000) * 1000};
        wait = &timeout;
      }
    }
    // Signals get through only while waiting here, so none is missed
    // between the test of the loop and the wait.
    if (ppoll(fds.data(), fds.size(), wait, &wait_mask) < 0 && errno != EINTR) break;
    if (g_stop_signal) break;

    if (fds[1].revents & POLLIN) OnPortEvents();
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) OnHeard(buf, size_t(n));
    }
    // A stdin that ends, fails or was never open reads as ended and is dropped.
    if (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ReadControl(stdin_);
    if (fds[3].revents & POLLIN) ReadControl(fifo_);
    if (!vanished_) SendDue();
  }
}

void PtyHost::OnHeard(const uint8_t* data, size_t count) {
  // A pseudo-terminal keeps the baud rate the program set but forces off
  // parity: only the rate can tell whether the request came at the reader's
  // line settings.
  termios t{};
  tcgetattr(slave_, &t);
  LineSettings sent_with = reader_.Settings();
  sent_with.baud = BaudOf(cfgetospeed(&t));
  // The request crosses the wire at the program's rate; the reader hears it
  // when its last byte is in.
  const uint64_t now = Now();
  const uint64_t heard_us = std::max(now, to_reader_busy_us_) + count * sent_with.ByteTimeUs();
  to_reader_busy_us_ = heard_us;
  // A babbling reader is deaf until the program lets go of the port.
  if (schedule_.Babbling()) return;

  const size_t traced = reader_.trace.size();
  const auto transmissions = reader_.Hear(data, count, sent_with, heard_us);
  WriteTrace(traced, sent_with.baud);
  for (const Transmission& tx : transmissions) {
    if (tx.vanish) {
      // Unplugged: the name goes, and the program's port hangs up.
      link_->Remove();
      close(master_);
      master_ = -1;
      vanished_ = true;
      return;
    }
    schedule_.Add(tx, heard_us, reader_.processing_delay_us);
  }
}

void PtyHost::OnPortEvents() {
  alignas(inotify_event) char buf[4096];
  const ssize_t n = inotify_ < 0 ? -1 : read(inotify_, buf, sizeof buf);
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
    if (e->mask & IN_OPEN) ++program_opens_;
    if (e->mask & IN_CLOSE) --program_opens_;
    if (e->mask & IN_Q_OVERFLOW) program_opens_ = 0;
    // Per event: a close and the next open can come in one batch.
    if (program_opens_ <= 0) {
      program_opens_ = 0;
      if (schedule_.Babbling()) out_.clear();  // stale by now: nobody took it in time
      schedule_.StopGarbage();
    }
    at += ssize_t(sizeof(inotify_event) + e->len);
  }
}

void PtyHost::ReadControl(LineSource& source) {
  char buf[1024];
  const ssize_t n = read(source.fd, buf, sizeof buf);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    if (source.fd != STDIN_FILENO) return;
    source.fd = -1;  // stdin ended: go on with the FIFO and signals only
    return;
  }
  if (n <= 0) return;
  source.partial.append(buf, size_t(n));
  for (size_t eol; !quit_ && (eol = source.partial.find('\n')) != std::string::npos;) {
    const std::string line = source.partial.substr(0, eol);
    source.partial.erase(0, eol + 1);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const ControlResult r = RunControlLine(reader_, line);
    Say(r.answer);
    quit_ = r.quit;
  }
}

void PtyHost::SendDue() {
  // A close must stop the stream before more of it goes out: the program
  // that opens the port next would find it in front of its reply.
  if (schedule_.Babbling()) OnPortEvents();
  if (out_.empty()) out_ = schedule_.TakeDue(Now());
  if (out_.empty()) return;
  const ssize_t n = write(master_, out_.data(), out_.size());
  if (n > 0) out_.erase(0, size_t(n));
}

void PtyHost::WriteTrace(size_t from, unsigned baud) {
  if (!trace_) return;
  for (size_t i = from; i < reader_.trace.size(); ++i) {
    std::fprintf(trace_, "%s\n", TraceLine(reader_.trace[i], baud).c_str());
  }
  std::fflush(trace_);
}

}  // namespace

int RunPtyHost(ReaderEmulator& reader, const HostSetup& setup) {
  signal(SIGPIPE, SIG_IGN);
  // Started in the background of an interactive shell, a read of the
  // terminal would stop the process; ignored, the read fails and stdin is
  // left alone.
  signal(SIGTTIN, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&stop, sig);
    sigaction(sig, &sa, nullptr);
  }
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  PtyHost host(reader, setup);
  return host.Run();
}

}  // namespace tolvex::emu

// Starts a program and watches the X screen from outside for its first
// window: when it is mapped, and when it has been painted, that is when most
// of its area no longer shows what the screen showed before the start. Then
// one line goes to stdout for the caller, who goes on working with the
// program; the probe waits for the program to end and exits with its status:
//
//   pid=1234 window=0x400007 mapped_ms=182.4 painted_ms=231.9
//
// A program that paints nothing in time is ended, and the line says why.
//
// Usage: tolvex-bench-startup-probe [--timeout-ms N] [--log FILE] [--snapshot FILE.ppm]
//                                   -- PROGRAM [ARGS...]
// --snapshot saves the window as it looked when it counted as painted, to
// check by eye what the probe took for a painted window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Rows of the window compared with the screen before the start, and the share
// of their pixels that must have changed. A first paint covers the whole
// window at once, so a few rows tell it as well as the full area, and they
// cost the program under test far less CPU while it starts.
constexpr int kSampleRows = 12;
constexpr double kPaintedShare = 0.5;
constexpr int kPollMs = 2;

int IgnoreXError(Display*, XErrorEvent*) {
  return 0;  // a window may vanish between an event and a query
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

pid_t WindowPid(Display* d, Window w, Atom net_wm_pid) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 1)
    pid = pid_t(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// True when at least kPaintedShare of the sampled pixels of the window differ
// from the screen before the program started.
bool Painted(Display* d, Window root, Window w, XImage* before) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  int rx = 0, ry = 0;
  Window child = None;
  XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child);
  const int x0 = std::max(rx, 0), y0 = std::max(ry, 0);
  const int x1 = std::min(rx + a.width, before->width),
            y1 = std::min(ry + a.height, before->height);
  if (x1 <= x0 || y1 <= y0) return false;
  long changed = 0, seen = 0;
  for (int i = 0; i < kSampleRows; ++i) {
    const int y = y0 + (y1 - y0 - 1) * i / (kSampleRows - 1);
    XImage* row = XGetImage(d, root, x0, y, unsigned(x1 - x0), 1, AllPlanes, ZPixmap);
    if (!row) return false;
    for (int x = x0; x < x1; x += 2, ++seen)
      changed += XGetPixel(row, x - x0, 0) != XGetPixel(before, x, y);
    XDestroyImage(row);
  }
  return seen > 0 && double(changed) >= kPaintedShare * double(seen);
}

// The window's area of the screen as a binary PPM.
void SaveSnapshot(Display* d, Window root, Window w, const char* path) {
  XWindowAttributes a{};
  int rx = 0, ry = 0;
  Window child = None;
  if (!XGetWindowAttributes(d, w, &a)) return;
  XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child);
  XImage* image =
      XGetImage(d, root, rx, ry, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  FILE* f = image ? std::fopen(path, "wb") : nullptr;
  if (f) {
    std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>((p & image->red_mask) >> 16),
                                      static_cast<unsigned char>((p & image->green_mask) >> 8),
                                      static_cast<unsigned char>(p & image->blue_mask)};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }
  if (image) XDestroyImage(image);
}

[[noreturn]] void Usage(const char* self) {
  std::fprintf(
      stderr,
      "usage: %s [--timeout-ms N] [--log FILE] [--snapshot FILE.ppm] -- PROGRAM [ARGS...]\n", self);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int timeout_ms = 10000;
  const char* log = "/dev/null";
  const char* snapshot = nullptr;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; at += 2) {
    if (at + 1 >= argc) Usage(argv[0]);
    if (!std::strcmp(argv[at], "--timeout-ms")) {
      timeout_ms = std::atoi(argv[at + 1]);
    } else if (!std::strcmp(argv[at], "--log")) {
      log = argv[at + 1];
    } else if (!std::strcmp(argv[at], "--snapshot")) {
      snapshot = argv[at + 1];
    } else {
      Usage(argv[0]);
    }
  }
  if (at + 1 >= argc) Usage(argv[0]);
  char** program = argv + at + 1;

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  const Window root = DefaultRootWindow(d);
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  XSelectInput(d, root, SubstructureNotifyMask);
  XWindowAttributes ra{};
  XGetWindowAttributes(d, root, &ra);
  XImage* before =
      XGetImage(d, root, 0, 0, unsigned(ra.width), unsigned(ra.height), AllPlanes, ZPixmap);
  if (!before) {
    std::fprintf(stderr, "cannot read the screen\n");
    return 1;
  }
  XSync(d, False);

  const Clock::time_point t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The program's output must not hold the caller's pipe open.
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) dup2(fd, STDOUT_FILENO), dup2(fd, STDERR_FILENO);
    execvp(program[0], program);
    _exit(127);
  }

  Window window = None;
  double mapped_ms = 0;
  while (MsSince(t0) < timeout_ms) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && window == None && WindowPid(d, e.xmap.window, net_wm_pid) == pid) {
        window = e.xmap.window;
        mapped_ms = MsSince(t0);
      }
    }
    if (window != None && Painted(d, root, window, before)) {
      const double painted_ms = MsSince(t0);
      if (snapshot) SaveSnapshot(d, root, window, snapshot);
      std::printf("pid=%d window=0x%lx mapped_ms=%.1f painted_ms=%.1f\n", int(pid), window,
                  mapped_ms, painted_ms);
      std::fflush(stdout);
      XCloseDisplay(d);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("pid=%d error=exited-before-painting\n", int(pid));
      return 1;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, kPollMs);
  }
  std::printf("pid=%d error=timeout\n", int(pid));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 1;
}

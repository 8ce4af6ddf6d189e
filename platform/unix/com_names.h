#pragma once
#include <string>
#include <vector>

namespace tolvex {

// Where COM numbers are looked up. The defaults come from the environment;
// tests point them at a tree of their own.
struct PortRoots {
  std::string ports_dir;  // holds links COM1..COM16 that name a device
  std::string dev = "/dev";
  std::string sys = "/sys";  // $TOLVEX_SYSFS_ROOT when set: only tests set it
  // Where serial lock files live (see uucp_lock.h); FromEnvironment takes
  // them from LockDirsFromEnvironment.
  std::vector<std::string> lock_dirs = {"/run/lock", "/var/lock"};

  // ports_dir: $TOLVEX_PORTS, else $XDG_RUNTIME_DIR/tolvex/ports, else
  // <tmp>/tolvex-<uid>/ports, the last only while it is private to the user
  // (else it is left empty, and why is said once on standard error).
  static PortRoots FromEnvironment(const std::string& tmp = "/tmp");
};

// The ports directory as the environment names it, trusted or not; the
// emulator makes its links there.
std::string DefaultPortsDir(const std::string& tmp = "/tmp");

// True when neither variable names a ports directory, so that the shared
// temporary directory holds it.
bool PortsDirIsFallback();

// Why a ports directory in a shared temporary directory cannot be trusted:
// it or its parent is missing, is no plain directory, belongs to someone
// else or can be written by others; empty when it can be. Another local
// user who could place COM<N> links there could point them at any terminal
// the operator can open.
std::string PrivateDirProblem(const std::string& ports_dir);

constexpr int kFirstComNumber = 1;
constexpr int kLastComNumber = 16;

// The machine's serial devices in COM order: /dev/ttyUSB*, then /dev/ttyACM*,
// then the built-in UARTs /dev/ttyS* that have hardware behind them; each
// group in numeric order. Found from directory listings only: no device is
// opened, so a program that uses a port is not disturbed. The kernel's
// active console is left out (see ConsoleDevices).
std::vector<std::string> ListSerialDevices(const PortRoots& roots);

// The serial devices the kernel writes its console to
// (<sys>/class/tty/console/active names them, e.g. "tty0 ttyS0"), which
// ListSerialDevices leaves out: a scan would write its probes, at 14 line
// settings, onto the console. A link in the ports directory that names one
// still reaches it.
std::vector<std::string> ConsoleDevices(const PortRoots& roots);

// The path to open for COM<number>: the link COM<number> in the ports
// directory when there is one (even one whose target is gone), else the
// number-th device of ListSerialDevices. Empty when the number names nothing.
std::string ComDevicePath(int number, const PortRoots& roots);

// What COM<number> opens.
struct ComEntry {
  std::string path;     // the device path, or the URL file in the ports directory
  std::string url;      // the device server a URL file names
  std::string problem;  // why a URL file was refused (then nothing opens)
};

// As ComDevicePath, but an entry in the ports directory that is not a link
// is read as a URL file (platform/net/url_file.h): taken only while it is a
// plain file of the user's own that nobody else can write to, in a ports
// folder of the user's own that nobody else can write to.
ComEntry LookUpCom(int number, const PortRoots& roots);

// Why URL files in the ports folder cannot be trusted: the folder is a link,
// someone else's, or writable by others; empty when they can be.
std::string PortsFolderProblem(const std::string& ports_dir);

// The first COM number that names nothing yet, 0 when all 16 do: where an
// emulated reader can go without hiding a real one.
int FirstFreeComNumber(const PortRoots& roots);

}  // namespace tolvex

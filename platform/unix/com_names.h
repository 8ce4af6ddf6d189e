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
  // Where serial lock files live (see uucp_lock.h).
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
// opened, so a program that uses a port is not disturbed.
std::vector<std::string> ListSerialDevices(const PortRoots& roots);

// The path to open for COM<number>: the link COM<number> in the ports
// directory when there is one (even one whose target is gone), else the
// number-th device of ListSerialDevices. Empty when the number names nothing.
std::string ComDevicePath(int number, const PortRoots& roots);

// The first COM number that names nothing yet, 0 when all 16 do: where an
// emulated reader can go without hiding a real one.
int FirstFreeComNumber(const PortRoots& roots);

}  // namespace tolvex

#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/net_serial_port.h"
#include "platform/serial_port.h"
#include "platform/unix/com_names.h"

namespace tolvex {

// Opens a serial device by path: exclusively (a UUCP lock file in the first
// of lock_dirs, flock, and TIOCEXCL for users other than root), raw, with the
// mode text laid over the port's state. nullptr when the device cannot be
// opened, is held by another program or is no terminal.
std::unique_ptr<SerialPort> OpenSerialDevice(const std::string& path, const std::string& settings,
                                             const std::vector<std::string>& lock_dirs);

// COM1..COM16 on Linux, named as com_names.h describes; a COM<N> URL file
// opens its device server. A refused URL file, or a server that cannot be
// reached, opens nothing and says why on standard error.
class UnixSerialPorts : public SerialPorts {
 public:
  // Looks the names up from the environment at every open.
  UnixSerialPorts() = default;
  explicit UnixSerialPorts(PortRoots roots) : roots_(std::move(roots)) {}

  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;

 private:
  std::optional<PortRoots> roots_;
  UrlServers servers_;
};

}  // namespace tolvex

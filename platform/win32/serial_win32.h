#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "platform/net/net_serial_port.h"
#include "platform/serial_port.h"

namespace tolvex {

// The device-namespace name of COM<number> ("\\.\COM12"): the plain name
// opens only COM1 to COM9.
std::string ComDeviceName(int number);

// Opens a serial device by its name with the mode text laid over its state:
// exclusive (share mode 0), synchronous, time-outs for 1 ms reads and
// unbounded writes. The time-outs found at open are put back at close.
// nullptr when the device cannot be opened.
std::unique_ptr<SerialPort> OpenComDevice(const std::string& name, const std::string& settings);

// The time-outs an open port works with: a read returns after at most
// about 1 ms, a write when the port has taken all its bytes.
COMMTIMEOUTS WorkTimeouts();

// The state an open port works with: the one found, with the mode text laid
// over it (a text BuildCommDCB cannot read changes nothing) and without
// fAbortOnError.
DCB WorkState(const DCB& found, const std::string& settings);

// The handle behind a port this file opened (INVALID_HANDLE_VALUE for any
// other port): for tests and measurements that look at the port's state.
HANDLE NativeHandle(SerialPort& port);

// COM1..COM16 on Windows. A URL file for COM<N> in the user's ports folder
// (url_ports_win32.h) comes first and opens its device server; a refused
// file, or a server that cannot be reached, opens nothing and says why on
// standard error.
class Win32SerialPorts : public SerialPorts {
 public:
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override;

 private:
  UrlServers servers_;
};

}  // namespace tolvex

#pragma once
#include <string>
#include <vector>

#include "cli/cli_env.h"

namespace tolvex::cli {

// What Windows' SetupAPI tells of one device of the ports class, as read by
// the Windows build (cli/win32/): plain text, so that what is made of it can
// be tested anywhere.
struct SetupApiPort {
  std::string friendly_name;  // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
  std::string port_name;      // "PortName" in the device's registry key: "COM3"
  std::string manufacturer;   // SPDRP_MFG: "FTDI"
  std::string hardware_id;    // SPDRP_HARDWAREID, first: "FTDIBUS\COMPORT&VID_0403&PID_6001"
  std::string instance_id;    // "FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000"
};

// The COM number a device serves, from its port name, else from "(COMn)" at
// the end of its friendly name; 0 when neither names one.
int ComNumberOf(const SetupApiPort& port);
// Maker, product and USB ids, as `tolvex ports` shows an adapter:
// "FTDI USB Serial Port (USB 0403:6001, A1B2C3A)".
std::string AdapterText(const SetupApiPort& port);
// Puts each device's text on the entry of its COM number, adding entries
// for numbers 1..16 that SetupAPI knows and the device map did not list.
void MergeSetupApiPorts(std::vector<PortEntry>& entries, const std::vector<SetupApiPort>& ports);

}  // namespace tolvex::cli

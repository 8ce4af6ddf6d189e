#include "cli/setupapi_ports.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tolvex::cli {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// "COM12" -> 12; anything else -> 0.
int ComNumber(const std::string& name) {
  const std::string n = Upper(name);
  if (n.size() < 4 || n.compare(0, 3, "COM") != 0) return 0;
  int value = 0;
  for (size_t i = 3; i < n.size(); ++i) {
    if (!std::isdigit(uint8_t(n[i])) || value > 1000) return 0;
    value = value * 10 + (n[i] - '0');
  }
  return value;
}

// The four hex digits after key ("VID_", "PID_") in an id, "" when absent.
std::string IdAfter(const std::string& id, const std::string& key) {
  const size_t at = Upper(id).find(key);
  if (at == std::string::npos || at + key.size() + 4 > id.size()) return "";
  std::string hex = Upper(id.substr(at + key.size(), 4));
  return std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(uint8_t(c)); }) ? hex
                                                                                               : "";
}

// The adapter's serial number: FTDI's bus driver puts it in the instance id
// after the ids ("VID_0403+PID_6001+A1B2C3A\0000"); a USB device's own
// instance id carries it as the last part ("USB\VID_..&PID_..\A1B2C3"),
// unless Windows made one up (it then contains "&").
std::string SerialOf(const std::string& instance_id) {
  const std::string up = Upper(instance_id);
  if (up.rfind("FTDIBUS\\", 0) == 0) {
    const size_t plus = instance_id.find('+', instance_id.find("PID_"));
    if (plus == std::string::npos) return "";
    const size_t end = instance_id.find('\\', plus);
    std::string serial =
        instance_id.substr(plus + 1, end == std::string::npos ? end : end - plus - 1);
    // FTDI's driver adds the port letter ("A") to the chip's serial number.
    if (serial.size() > 1 && serial.back() == 'A') serial.pop_back();
    return serial;
  }
  if (up.rfind("USB\\", 0) == 0) {
    const size_t slash = instance_id.rfind('\\');
    const std::string last = instance_id.substr(slash + 1);
    if (slash > 4 && last.find('&') == std::string::npos) return last;
  }
  return "";
}

}  // namespace

int ComNumberOf(const SetupApiPort& port) {
  if (const int n = ComNumber(port.port_name)) return n;
  const std::string& f = port.friendly_name;
  const size_t open = f.rfind("(COM");
  if (open == std::string::npos || f.back() != ')') return 0;
  return ComNumber(f.substr(open + 1, f.size() - open - 2));
}

std::string AdapterText(const SetupApiPort& port) {
  std::string product = port.friendly_name;
  if (const size_t open = product.rfind(" (COM"); open != std::string::npos) product.erase(open);
  std::string text = port.manufacturer;
  // "(Standard port types)" is Windows' own maker for built-in ports.
  if (!text.empty() && text.front() == '(') text.clear();
  if (!product.empty()) text += (text.empty() ? "" : " ") + product;
  std::string vid = IdAfter(port.hardware_id, "VID_"), pid = IdAfter(port.hardware_id, "PID_");
  if (vid.empty()) vid = IdAfter(port.instance_id, "VID_");
  if (pid.empty()) pid = IdAfter(port.instance_id, "PID_");
  std::string usb;
  if (!vid.empty() && !pid.empty()) usb = "USB " + vid + ":" + pid;
  const std::string serial = SerialOf(port.instance_id);
  if (!serial.empty()) usb += (usb.empty() ? "" : ", ") + serial;
  if (!usb.empty()) text += " (" + usb + ")";
  return text;
}

void MergeSetupApiPorts(std::vector<PortEntry>& entries, const std::vector<SetupApiPort>& ports) {
  for (const SetupApiPort& p : ports) {
    const int n = ComNumberOf(p);
    if (n < 1 || n > 16) continue;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [n](const PortEntry& e) { return e.number == n; });
    if (it == entries.end()) {
      PortEntry e;
      e.number = n;
      e.path = "\\\\.\\COM" + std::to_string(n);  // as the device map names it
      e.present = true;
      it = entries.insert(std::upper_bound(entries.begin(), entries.end(), e,
                                           [](const PortEntry& a, const PortEntry& b) {
                                             return a.number < b.number;
                                           }),
                          e);
    }
    it->adapter = AdapterText(p);
  }
}

}  // namespace tolvex::cli

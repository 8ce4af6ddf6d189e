#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "link/wire_trace.h"

namespace tolvex {

// Writes exchanges as pcapng (the capture format Wireshark reads): a section
// header, one interface per port and line settings, and one enhanced packet
// per request or reply fragment with its direction in the packet flags and
// the exchange's verdict as the comment of its last packet.
//
// Written here rather than taken from a library: libpcap writes the classic
// format only (no interface names, directions or comments), and no packaged
// library writes pcapng for both Debian and the MinGW build; the few blocks
// needed are short.
class PcapngWriter : public WireSink {
 public:
  // Link type for private use: the dissector in packaging/wireshark claims it.
  static constexpr uint16_t kLinkTypeUser0 = 147;

  // clock_to_epoch_us turns clock readings (WirePacket::at_us) into
  // microseconds since 1970. Writes the section header at once.
  PcapngWriter(std::ostream& out, int64_t clock_to_epoch_us, const std::string& application);
  void OnExchange(const WireExchange& exchange) override;

 private:
  uint32_t Interface(const std::string& port, const std::string& settings);

  std::mutex mutex_;
  std::ostream& out_;
  int64_t offset_us_;
  std::map<std::pair<std::string, std::string>, uint32_t> interfaces_;
};

}  // namespace tolvex

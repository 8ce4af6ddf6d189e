#pragma once
// Reads back the pcapng files the program writes, block by block, checking
// the framing (lengths at both ends, byte-order mark, padding) as it goes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvex::testing {

struct PcapngInterface {
  uint16_t link_type = 0;
  std::string name, description;
  int ts_resolution = 6;
};

struct PcapngPacket {
  uint32_t interface = 0;
  uint64_t ts_us = 0;
  std::string bytes;
  uint32_t flags = 0;  // direction in bits 0..1: 1 inbound, 2 outbound
  std::string comment;
  bool outbound() const { return (flags & 3) == 2; }
};

struct PcapngFile {
  std::string error;  // empty when the file parsed cleanly
  std::string application;
  std::vector<PcapngInterface> interfaces;
  std::vector<PcapngPacket> packets;
};

PcapngFile ReadPcapng(const std::string& path);

}  // namespace tolvex::testing

#include "tests/support/pcapng_reader.h"

#include <fstream>
#include <iterator>

namespace tolvex::testing {
namespace {

uint32_t U32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(d[at + size_t(i)]);
  return v;
}
uint16_t U16(const std::string& d, size_t at) {
  return uint16_t(uint8_t(d[at]) | (uint8_t(d[at + 1]) << 8));
}

// Options from at to the block's end: code -> value.
std::multimap<uint16_t, std::string> Options(const std::string& body, size_t at,
                                             std::string& error) {
  std::multimap<uint16_t, std::string> out;
  while (at + 4 <= body.size()) {
    const uint16_t code = U16(body, at), len = U16(body, at + 2);
    if (code == 0) return out;
    if (at + 4 + len > body.size()) break;
    out.emplace(code, body.substr(at + 4, len));
    at += 4 + (size_t(len) + 3) / 4 * 4;
  }
  error = "options without an end";
  return out;
}

}  // namespace

PcapngFile ReadPcapng(const std::string& path) {
  PcapngFile f;
  std::ifstream in(path, std::ios::binary);
  const std::string d(std::istreambuf_iterator<char>(in), {});
  size_t at = 0;
  while (at < d.size() && f.error.empty()) {
    if (at + 12 > d.size()) {
      f.error = "truncated block";
      break;
    }
    const uint32_t type = U32(d, at), len = U32(d, at + 4);
    if (len % 4 || len < 12 || at + len > d.size() || U32(d, at + len - 4) != len) {
      f.error = "bad block length at " + std::to_string(at);
      break;
    }
    const std::string body = d.substr(at + 8, len - 12);
    if (type == 0x0A0D0D0A) {
      if (U32(body, 0) != 0x1A2B3C4D) f.error = "byte-order mark";
      const auto o = Options(body, 16, f.error);
      if (o.count(4)) f.application = o.find(4)->second;
    } else if (type == 1) {
      PcapngInterface i;
      i.link_type = U16(body, 0);
      const auto o = Options(body, 8, f.error);
      if (o.count(2)) i.name = o.find(2)->second;
      if (o.count(3)) i.description = o.find(3)->second;
      if (o.count(9)) i.ts_resolution = uint8_t(o.find(9)->second.at(0));
      f.interfaces.push_back(i);
    } else if (type == 6) {
      PcapngPacket p;
      p.interface = U32(body, 0);
      p.ts_us = (uint64_t(U32(body, 4)) << 32) | U32(body, 8);
      const uint32_t captured = U32(body, 12);
      p.bytes = body.substr(20, captured);
      const auto o = Options(body, 20 + (size_t(captured) + 3) / 4 * 4, f.error);
      if (o.count(1)) p.comment = o.find(1)->second;
      if (o.count(2)) p.flags = U32(o.find(2)->second, 0);
      if (p.interface >= f.interfaces.size()) f.error = "packet before its interface";
      f.packets.push_back(p);
    } else {
      f.error = "unexpected block type " + std::to_string(type);
    }
    at += len;
  }
  if (d.empty()) f.error = "no file";
  return f;
}

}  // namespace tolvex::testing

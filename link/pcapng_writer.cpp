/*
 * Writes a pcapng capture of reader exchanges. The constructor writes the section header. The
 * first time a port and settings pair appears, it gets one interface description block. Every
 * packet of an exchange then becomes an enhanced packet block on that interface. Blocks are built
 * little-endian in Body and framed by WriteBlock, with the total length at both ends, and
 * OnExchange holds the mutex for the whole exchange and flushes after it.
 */
#include "link/pcapng_writer.h"

#include <string_view>

namespace tolvex {
namespace {

// Block types and option codes of the format.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A, kInterfaceDescription = 1, kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0, kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2, kIfDescription = 3, kIfTsResol = 9;
constexpr uint16_t kEpbFlags = 2;
constexpr uint32_t kInbound = 1, kOutbound = 2;  // direction bits of the packet flags

// A block body in the file's byte order (little-endian, whatever the host).
class Body {
 public:
  void U16(uint16_t v) {
    data_ += char(v & 0xFF);
    data_ += char(v >> 8);
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void Bytes(std::string_view b) { data_.append(b); }
  // Adds zero bytes up to the next multiple of four, so a size of 13 gets 3.
  void Pad() { data_.append((4 - data_.size() % 4) % 4, '\0'); }
  void Option(uint16_t code, std::string_view value) {
    U16(code);
    // The length counts the value without its padding.
    U16(uint16_t(value.size()));
    Bytes(value);
    Pad();
  }
  void End() { U32(0); }  // opt_endofopt: code 0, length 0
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

void WriteBlock(std::ostream& out, uint32_t type, const Body& body) {
  Body b;
  // The type and the two length fields add 12 bytes to the body.
  const uint32_t total = uint32_t(body.data().size()) + 12;
  b.U32(type);
  b.U32(total);
  b.Bytes(body.data());
  b.U32(total);
  out.write(b.data().data(), std::streamsize(b.data().size()));
}

std::string_view U32Bytes(uint32_t v, char (&buf)[4]) {
  for (int i = 0; i < 4; ++i) buf[i] = char(v >> (8 * i));
  return {buf, 4};
}

}  // namespace

PcapngWriter::PcapngWriter(std::ostream& out, int64_t clock_to_epoch_us,
                           const std::string& application)
    : out_(out), offset_us_(clock_to_epoch_us) {
  Body b;
  b.U32(kByteOrderMagic);
  b.U16(1);  // version 1.0
  b.U16(0);
  b.U32(0xFFFFFFFF);  // section length unknown (-1 as 64 bits)
  b.U32(0xFFFFFFFF);
  b.Option(kShbUserAppl, application);
  b.End();
  WriteBlock(out_, kSectionHeader, b);
  out_.flush();
}

uint32_t PcapngWriter::Interface(const std::string& port, const std::string& settings) {
  const auto key = std::make_pair(port, settings);
  if (auto it = interfaces_.find(key); it != interfaces_.end()) return it->second;
  Body b;
  b.U16(kLinkTypeUser0);
  b.U16(0);
  b.U32(0);  // no snap length: packets are kept whole
  b.Option(kIfName, port);
  b.Option(kIfDescription, port + " at " + settings);
  b.Option(kIfTsResol, std::string(1, '\x06'));  // microseconds
  b.End();
  WriteBlock(out_, kInterfaceDescription, b);
  // Ids follow the order of first use (0, 1, 2…), which matches the order in which the interface
  // blocks appear in the file.
  const uint32_t id = uint32_t(interfaces_.size());
  interfaces_.emplace(key, id);
  return id;
}

void PcapngWriter::OnExchange(const WireExchange& exchange) {
  std::lock_guard lock(mutex_);
  const uint32_t id = Interface(exchange.port, exchange.settings);
  for (size_t i = 0; i < exchange.packets.size(); ++i) {
    const WirePacket& p = exchange.packets[i];
    // Clock microseconds are shifted by the constructor's offset, and the 64-bit stamp is written
    // high word first.
    const uint64_t ts = uint64_t(int64_t(p.at_us) + offset_us_);
    Body b;
    b.U32(id);
    b.U32(uint32_t(ts >> 32));
    b.U32(uint32_t(ts));
    b.U32(uint32_t(p.bytes.size()));
    b.U32(uint32_t(p.bytes.size()));
    b.Bytes(p.bytes);
    b.Pad();
    // Only the last packet of an exchange carries its verdict as a comment.
    if (i + 1 == exchange.packets.size()) b.Option(kOptComment, exchange.verdict);
    char flags[4];
    b.Option(kEpbFlags, U32Bytes(p.outbound ? kOutbound : kInbound, flags));
    b.End();
    WriteBlock(out_, kEnhancedPacket, b);
  }
  out_.flush();
}

}  // namespace tolvex

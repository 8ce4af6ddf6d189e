/*
 * Turns a reply body and the exchange's active faults into a Transmission. NoReply, then Vanish,
 * then Garbage are checked first and end the shaping. Otherwise the body faults edit the body, the
 * frame is built and its pair may be spoiled, and the line faults shape how the bytes go out.
 */
#include "emulator/reply_shaping.h"

#include <algorithm>

#include "emulator/frame_bytes.h"

namespace tolvex::emu {
namespace {

bool Has(const std::vector<const Fault*>& faults, Fault::Kind kind) {
  return std::any_of(faults.begin(), faults.end(),
                     [kind](const Fault* f) { return f->kind == kind; });
}

// Non-decimal characters where the program converts digits: the address
// field of the probe reply, the Wiegand digit of the mode read.
void SpoilDigits(const std::string& command, std::string& body) {
  if (command == "I00B" && body.size() >= 3) body.replace(1, 2, "0X");
  if (command == "I00A" && body.size() >= 6) body[5] = 'Z';
}

void ChangeLength(int delta, std::string& body) {
  if (delta >= 0)
    body.append(size_t(delta), '0');
  else
    body.resize(body.size() - std::min(body.size(), size_t(-delta)));
}

std::vector<Transmission::Piece> Pieces(const std::string& bytes, int split_bytes,
                                        uint32_t gap_ms) {
  std::vector<Transmission::Piece> pieces;
  const size_t step = size_t(std::max(split_bytes, 1));
  // For 10 bytes and a step of 4: pieces of 4, 4 and 2 bytes, with gaps of 0, gap_ms*1000 and
  // gap_ms*1000 microseconds.
  for (size_t at = 0; at < bytes.size(); at += step)
    pieces.push_back({at ? gap_ms * 1000 : 0, bytes.substr(at, step)});
  return pieces;
}

}  // namespace

std::optional<Transmission> ShapeReply(const std::string& command, std::string body,
                                       unsigned byte_time_us,
                                       const std::vector<const Fault*>& faults) {
  using K = Fault::Kind;
  Transmission t;
  t.byte_time_us = byte_time_us;
  if (Has(faults, K::NoReply)) return std::nullopt;
  if (Has(faults, K::Vanish)) {
    t.vanish = true;
    return t;
  }
  if (Has(faults, K::Garbage)) {
    t.endless_garbage = true;
    return t;
  }

  for (const Fault* f : faults) {
    if (f->kind == K::BadDigits) SpoilDigits(command, body);
    if (f->kind == K::WrongLength) ChangeLength(f->length_delta, body);
  }
  std::string bytes = ReaderEmulator::Frame(body);
  if (Has(faults, K::BadChecksum)) {
    // The checksum sent is the true one XOR 0x5A, so it never matches the frame.
    const uint8_t wrong = XorOf(bytes.substr(0, bytes.size() - 3), 0) ^ 0x5A;
    bytes.replace(bytes.size() - 3, 2, Pair(wrong));
  }
  uint32_t delay_us = 0;
  // Frame length plus one keeps the frame as a single piece unless a Split fault sets the size;
  // when several Split faults apply, the last one listed wins.
  int split_bytes = int(bytes.size()) + 1;
  uint32_t gap_ms = 0;
  for (const Fault* f : faults) {
    // Several stray bytes stack at the front, and the last one listed goes out first.
    if (f->kind == K::StrayByte) bytes.insert(bytes.begin(), char(f->stray_byte));
    if (f->kind == K::Delay) delay_us += f->delay_ms * 1000;
    if (f->kind == K::Split) split_bytes = f->split_bytes, gap_ms = f->gap_ms;
  }
  t.pieces = Pieces(bytes, split_bytes, gap_ms);
  if (!t.pieces.empty()) t.pieces.front().gap_us += delay_us;
  return t;
}

}  // namespace tolvex::emu

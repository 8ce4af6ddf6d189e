#include "emulator/reader_emulator.h"

#include "emulator/frame_bytes.h"
#include "emulator/reader_line.h"
#include "emulator/reply_shaping.h"

namespace tolvex::emu {
namespace {

// Longer than any request the program forms (a template write is 267
// characters); a partial frame past this is noise and is dropped.
constexpr size_t kMaxRequestBytes = 1024;

}  // namespace

LineSettings ReaderEmulator::Settings() const {
  return ReaderLineSettings(state.settings_index);
}

std::string ReaderEmulator::Frame(const std::string& body) {
  const std::string head = char(kLf) + body;
  return head + Pair(XorOf(head, 0)) + char(kCr);
}

std::string ReaderEmulator::RequestFrame(const std::string& text) {
  return char(kTab) + text + Pair(XorOf(text, kTab)) + char(kCr);
}

std::vector<Transmission> ReaderEmulator::Hear(const uint8_t* data, size_t count,
                                               const LineSettings& sent_with, uint64_t at_us) {
  std::vector<Transmission> out;
  for (size_t i = 0; i < count; ++i) {
    // Checked per byte: a line-settings change takes effect inside a batch.
    if (!SameLine(sent_with, Settings())) {
      pending_.clear();
      continue;
    }
    const uint8_t b = data[i];
    if (pending_.empty() && b != kTab) continue;  // noise between frames
    pending_.push_back(char(b));
    if (b == kCr) {
      if (auto t = HearFrame(pending_, at_us)) out.push_back(std::move(*t));
      pending_.clear();
    } else if (pending_.size() > kMaxRequestBytes) {
      pending_.clear();
    }
  }
  return out;
}

std::optional<Transmission> ReaderEmulator::HearFrame(const std::string& frame, uint64_t at_us) {
  // 09h, text, pair, 0Dh.
  const std::string text = frame.size() >= 4 ? frame.substr(1, frame.size() - 4) : "";
  const bool pair_ok =
      frame.size() >= 4 && frame.substr(frame.size() - 3, 2) == Pair(XorOf(text, kTab));
  if (!pair_ok) {
    trace.push_back({at_us, text, false, false});
    return std::nullopt;
  }
  // The reply goes out at the settings the request came at, even when the
  // command changes them.
  const unsigned byte_time_us = Settings().ByteTimeUs();
  const auto active = ActiveFaults(text);
  std::optional<Transmission> t;
  if (auto body = Answer(text)) t = ShapeReply(text, *body, byte_time_us, active);
  const bool answered = t && (!t->pieces.empty() || t->endless_garbage);
  trace.push_back({at_us, text, answered, true});
  return t;
}

void ReaderEmulator::SetFaults(std::vector<Fault> new_faults) {
  faults = std::move(new_faults);
  fault_hits_.assign(faults.size(), 0);
}

std::vector<const Fault*> ReaderEmulator::ActiveFaults(const std::string& command) {
  fault_hits_.resize(faults.size(), 0);
  std::vector<const Fault*> active;
  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    if (command.compare(0, f.command.size(), f.command) != 0) continue;
    const int hit = fault_hits_[i]++;
    if (hit >= f.skip && (f.times < 0 || hit < f.skip + f.times)) active.push_back(&f);
  }
  return active;
}

}  // namespace tolvex::emu

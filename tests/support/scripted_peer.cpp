#include "tests/support/scripted_peer.h"

#include <cstdio>

namespace tolvex::testing {

std::string ReplyFrame(const std::string& body) {
  uint8_t x = 0x0A;
  for (char c : body) x ^= uint8_t(c);
  char pair[3];
  std::snprintf(pair, sizeof pair, "%02X", x);
  return "\n" + body + pair + "\r";
}

void ScriptedPeer::OnWrite(SimLine& line, const uint8_t* data, size_t count, const LineSettings&) {
  for (size_t i = 0; i < count; ++i) {
    const char c = char(data[i]);
    if (c == '\t') pending_.clear();
    pending_ += c;
    if (c != '\r') continue;
    // 09h, text, two pair characters, 0Dh
    const std::string text = pending_.size() >= 4 ? pending_.substr(1, pending_.size() - 4) : "";
    pending_.clear();
    commands.push_back(text);
    Response r;
    if (!script.empty()) {
      r = script.front();
      script.pop_front();
    } else if (fallback) {
      r = fallback(text);
    }
    const uint64_t start = line.World().NowUs() + r.delay_us;
    line.Deliver(start, r.bytes, r.byte_time_us);
    if (r.endless) {
      endless_ = true;
      garbage_time_us_ = r.byte_time_us ? r.byte_time_us : 1;
      next_garbage_us_ = start + r.bytes.size() * r.byte_time_us + garbage_time_us_;
    }
  }
}

void ScriptedPeer::Produce(SimLine& line, uint64_t until_us) {
  if (!endless_ || !line.IsOpen()) return;
  for (; next_garbage_us_ <= until_us; next_garbage_us_ += garbage_time_us_)
    line.Deliver(next_garbage_us_, 'Z');
}

}  // namespace tolvex::testing

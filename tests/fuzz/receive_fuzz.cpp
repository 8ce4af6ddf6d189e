// Fuzzes the receive path: whatever bytes arrive, in whatever pieces and
// with whatever gaps, SendCommand must end, stay inside its buffer, and
// every reply field must cut cleanly from what it kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/com_link.h"
#include "link/commands.h"
#include "link/frame_exchange.h"
#include "link/hex_fields.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/sim_world.h"

namespace {

using namespace tolvex;

// Delivers the fuzz input as the reply to the first request:
// repeated [gap in 0.25 ms steps][piece length][piece bytes].
class FuzzPeer : public SimPeer {
 public:
  FuzzPeer(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void OnWrite(SimLine& line, const uint8_t* bytes, size_t count, const LineSettings&) override {
    if (count == 0 || bytes[count - 1] != 0x0D || delivered_) return;
    delivered_ = true;
    uint64_t at = line.World().NowUs();
    size_t i = 0;
    while (i + 2 <= size_) {
      at += uint64_t(data_[i]) * 250;
      size_t len = data_[i + 1];
      i += 2;
      if (len > size_ - i) len = size_ - i;
      line.Deliver(at, std::string(reinterpret_cast<const char*>(data_ + i), len), 60);
      at = line.LastArrivalUs();
      i += len;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool delivered_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimWorld world;
  SimSerialPorts ports(world);
  FuzzPeer peer(data, size);
  ports.Attach(1, &peer);
  ComLink link(ports, world);
  FrameExchange ex(link, world, world);
  if (!link.OpenComPort(1, "19200,e,8,1")) __builtin_trap();

  const uint64_t before = world.NowUs();
  const bool ok = ex.SendCommand("I00B");
  // Bounded: the limit, or a begun frame whose every byte (at most the
  // stream bound) came within the allowed gap of the one before, plus a
  // read's millisecond each.
  constexpr uint64_t kBoundUs =
      (FrameExchange::kReplyLimitMs + 2 +
       uint64_t(FrameExchange::kMaxBytesWithoutFrame) * (FrameExchange::kFrameGapMs + 2)) *
      1000;
  if (world.NowUs() - before > kBoundUs) __builtin_trap();
  if (ex.RxCount < 0 || ex.RxCount >= FrameExchange::kBufferSize) __builtin_trap();
  if (ok && ex.RxCount < 4) __builtin_trap();

  const std::string& r = ex.RxText;
  std::string sink = cmd::AddressField(r) + cmd::SerialField(r) + cmd::VersionField(r) +
                     cmd::ModeDigit(r, 0) + cmd::ModeDigit(r, 1) + cmd::ModeDigit(r, 2) +
                     cmd::KeyText(r) + cmd::CardIdField(r) + cmd::TemplateBlockField(r) +
                     ReverseHexBytes(cmd::FingerIdField(r));
  volatile int32_t v = HexToInt(cmd::CardIdField(r));
  (void)v;
  (void)cmd::IsKeyReply(ex.RxBuffer.data());
  if (sink.size() > 2 * FrameExchange::kBufferSize) __builtin_trap();
  link.CloseComPort();
  return 0;
}

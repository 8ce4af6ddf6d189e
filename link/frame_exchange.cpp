#include "link/frame_exchange.h"

#include <algorithm>
#include <cstring>

#include "link/wire_time.h"

namespace tolvex {
namespace {
constexpr uint8_t kTab = 0x09, kLf = 0x0A, kCr = 0x0D;
}

uint8_t FrameExchange::FrameChecksum(const uint8_t* data, int count) {
  uint8_t c = kTab;
  for (int i = 0; i < count; ++i) c ^= data[i];
  return c;
}

void FrameExchange::ByteToHex(uint8_t value, char pair[2]) {
  const uint8_t high = value >> 4, low = value & 0x0F;
  pair[0] = char(high <= 9 ? high + 0x30 : high + 0x37);
  pair[1] = char(low <= 9 ? low + 0x30 : low + 0x37);
}

bool FrameExchange::CheckResponse() {
  uint8_t x = 0;
  for (int i = 0; i <= RxCount - 4; ++i) x ^= RxBuffer[size_t(i)];
  ByteToHex(x, RxCheckHex);
  if (RxCount < 4) return false;
  return uint8_t(RxCheckHex[0]) == RxBuffer[size_t(RxCount - 3)] &&
         uint8_t(RxCheckHex[1]) == RxBuffer[size_t(RxCount - 2)];
}

bool FrameExchange::Receive(SerialPort& port, uint8_t& byte, uint32_t wait_ms) {
  if (wait_ == LineWait::UntilReadable && !port.WaitReadable(wait_ms)) return false;
  return port.ReadByte(byte) == 1;
}

uint32_t FrameExchange::MsUntilEnd(uint32_t start, uint32_t last_byte_at, uint32_t allowance,
                                   uint32_t gap) {
  const uint32_t now = clock_.Now();
  // The end test needs elapsed > limit: the first reading one past it.
  int32_t left = int32_t(start + kReplyLimitMs + allowance + 1 - now);
  if (RxBuffer[0] == kLf) left = std::max(left, int32_t(last_byte_at + gap + 1 - now));
  // Never less than one read's time-out: bytes that keep coming without a
  // gap of that long keep the exchange going, as they do with 1 ms reads.
  return uint32_t(std::max(left, 1));
}

bool FrameExchange::SendCommand(const std::string& text) {
  RxBuffer.fill(0);
  const std::string t = text.substr(0, text.find('\0'));
  const auto* bytes = reinterpret_cast<const uint8_t*>(t.data());
  const int n = int(t.size());
  char pair[2];
  ByteToHex(FrameChecksum(bytes, n), pair);

  // Whatever is still waiting belongs to an earlier exchange (a reply that
  // came after its command gave up); it must not pass as this one's reply.
  if (SerialPort* port = link_.hComPort()) port->DiscardInput();

  const uint32_t request_start = clock_.Now();
  link_.SendByte(kTab);
  link_.SendBlock(bytes, n);
  link_.SendByte(uint8_t(pair[0]));
  link_.SendByte(uint8_t(pair[1]));
  link_.SendByte(kCr);

  RxCount = 0;
  const uint32_t written = clock_.Now();
  uint32_t last_byte_at = written;
  // The reader hears the request only once its last byte has crossed the
  // wire, which on a slow line can be long after the write calls returned.
  // A request of n text bytes is n + 4 bytes on the wire.
  const uint32_t start =
      link_.Line() ? LaterMs(written, WireEndMs(request_start, size_t(n) + 4, *link_.Line()))
                   : written;
  int without_frame = 0;
  for (;;) {
    uint8_t b = 0;
    SerialPort* port = link_.hComPort();
    // A port on the network adds its round trip to the limit.
    const uint32_t allowance = port ? port->ReplyAllowanceMs() : 0;
    const uint32_t gap = port ? port->FrameGapMs() : kFrameGapMs;
    const uint32_t wait_ms =
        wait_ == LineWait::Steps ? 1 : MsUntilEnd(start, last_byte_at, allowance, gap);
    if (port && Receive(*port, b, wait_ms)) {
      RxBuffer[size_t(RxCount)] = b;
      if (++RxCount == kBufferSize) RxCount = 0;
      if (b == kCr && RxBuffer[0] == kLf) {
        RxBuffer[size_t(RxCount)] = 0;
        RxText.assign(reinterpret_cast<const char*>(RxBuffer.data()),
                      strnlen(reinterpret_cast<const char*>(RxBuffer.data()), kBufferSize));
        return CheckResponse();
      }
      if (++without_frame >= kMaxBytesWithoutFrame) return false;
      last_byte_at = clock_.Now();
      continue;
    }
    if (!port) clock_.Sleep(wait_ms);  // a read on no port still takes its time-out
    // The limit is judged right after a read that found nothing, never right
    // after the pump: the pump can run for long (a modal loop on Windows),
    // and bytes that arrived in time meanwhile must be read first.
    const uint32_t now = clock_.Now();
    const int32_t elapsed = int32_t(now - start);  // negative while still on the wire
    const bool frame_flowing = RxBuffer[0] == kLf && now - last_byte_at <= gap;
    if (elapsed > int32_t(kReplyLimitMs + allowance) && !frame_flowing) return false;
    pump_.ProcessMessages();
  }
}

}  // namespace tolvex

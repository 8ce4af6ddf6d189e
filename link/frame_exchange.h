#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "link/com_link.h"
#include "platform/clock.h"
#include "platform/message_pump.h"

namespace tolvex {

// How an exchange waits for the reply's bytes. The window reads in 1 ms
// steps and serves its messages between them. A program without a window
// waits on the port until a byte comes or the next moment at which the
// exchange could end: the same rules, without a wake-up every millisecond.
enum class LineWait { Steps, UntilReadable };

// Sends one command text as a request frame and collects the reply frame:
//   request  09h <text> <checksum pair> 0Dh
//   reply    0Ah <body> <checksum pair> 0Dh
// The received bytes stay here for the operations to cut fields from.
class FrameExchange {
 public:
  static constexpr int kBufferSize = 1024;
  // The reply time limit, counted from the end of the request frame (the
  // later of the write's return and its last byte's wire time at the port's
  // line settings) and tested only right after a read that found no byte.
  static constexpr uint32_t kReplyLimitMs = kLocalReplyLimitMs;
  // Once a reply frame has begun (LF first), a pause of up to the port's
  // frame gap (FrameGapMs: this long on a local line) between its bytes does
  // not end the exchange, whatever the time since the request: a slow line
  // or a USB adapter handing bytes over in bursts leaves such gaps inside a
  // long reply.
  static constexpr uint32_t kFrameGapMs = kLocalFrameGapMs;
  // A stream that never forms a frame ends the exchange after this many
  // bytes: every frame that starts the reply completes within one buffer.
  static constexpr int kMaxBytesWithoutFrame = 2 * kBufferSize;

  FrameExchange(ComLink& link, Clock& clock, MessagePump& pump, LineWait wait = LineWait::Steps)
      : link_(link), clock_(clock), pump_(pump), wait_(wait) {}

  // True when a complete reply with a matching checksum pair arrived in time.
  bool SendCommand(const std::string& text);

  static uint8_t FrameChecksum(const uint8_t* data, int count);
  static void ByteToHex(uint8_t value, char pair[2]);
  // True when the received pair matches the computed one; sets RxCheckHex.
  bool CheckResponse();

  // Link state of the last exchange.
  std::array<uint8_t, kBufferSize> RxBuffer{};
  int RxCount = 0;
  std::string RxText;
  char RxCheckHex[2] = {0, 0};

  LineWait Waiting() const { return wait_; }

 private:
  // One byte from the port, in the way this exchange waits: a read of about
  // 1 ms, or a wait of up to wait_ms and then the read.
  bool Receive(SerialPort& port, uint8_t& byte, uint32_t wait_ms);
  // Milliseconds until the end test could first pass (the reply limit run
  // out and, once a frame has begun, the gap after its last byte), at least 1.
  uint32_t MsUntilEnd(uint32_t start, uint32_t last_byte_at, uint32_t allowance, uint32_t gap);

  ComLink& link_;
  Clock& clock_;
  MessagePump& pump_;
  LineWait wait_;
};

}  // namespace tolvex

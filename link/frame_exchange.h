#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "link/com_link.h"
#include "platform/clock.h"
#include "platform/message_pump.h"

namespace tolvex {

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
  static constexpr uint32_t kReplyLimitMs = 200;
  // Once a reply frame has begun (LF first), a pause of up to this long
  // between its bytes does not end the exchange, whatever the time since the
  // request: a slow line or a USB adapter handing bytes over in bursts
  // leaves such gaps inside a long reply.
  static constexpr uint32_t kFrameGapMs = 20;
  // A stream that never forms a frame ends the exchange after this many
  // bytes: every frame that starts the reply completes within one buffer.
  static constexpr int kMaxBytesWithoutFrame = 2 * kBufferSize;

  FrameExchange(ComLink& link, Clock& clock, MessagePump& pump)
      : link_(link), clock_(clock), pump_(pump) {}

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

 private:
  ComLink& link_;
  Clock& clock_;
  MessagePump& pump_;
};

}  // namespace tolvex

#pragma once
#include <cstdint>

namespace tolvex::emu {

// A USB serial adapter does not hand each byte over as it comes off the wire:
// it collects them and passes them on when its latency timer runs out (16 ms
// by default on the common ones). A byte that arrives at arrived_us reaches
// the program at the next tick of that timer; latency_us 0 is a plain UART.
inline uint64_t AdapterHandOverUs(uint64_t arrived_us, uint32_t latency_us) {
  if (latency_us == 0) return arrived_us;
  return (arrived_us + latency_us - 1) / latency_us * latency_us;
}

}  // namespace tolvex::emu

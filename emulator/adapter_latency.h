#pragma once
#include <cstdint>

namespace tolvex::emu {

// A USB serial adapter does not hand each byte over as it comes off the wire:
// it collects them and passes them on whenever its latency timer runs out
// (16 ms by default on the common ones), the timer starting with the first
// byte after a quiet line. A byte of a reply whose first byte arrived at
// first_us, itself arriving at arrived_us, reaches the program at the end of
// the timer period it arrived in; latency_us 0 is a plain UART, which hands
// every byte over as it arrives.
inline uint64_t AdapterHandOverUs(uint64_t arrived_us, uint64_t first_us, uint32_t latency_us) {
  if (latency_us == 0 || arrived_us < first_us) return arrived_us;
  return first_us + ((arrived_us - first_us) / latency_us + 1) * latency_us;
}

}  // namespace tolvex::emu

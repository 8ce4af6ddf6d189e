#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvex {

// A reply must begin within this long after its request on a local line;
// a port on the network adds its round trip (ReplyAllowanceMs).
constexpr uint32_t kLocalReplyLimitMs = 200;
// Once a reply frame has begun, a pause this long between its bytes ends it
// on a local line (FrameGapMs).
constexpr uint32_t kLocalFrameGapMs = 20;

// One open serial port. Closing it (destruction) restores the state the
// port had before it was opened and releases the exclusive hold.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Reads one byte, waiting at most about 1 ms. Returns 1 with the byte, or 0
  // when none came (also when the device has failed or vanished).
  virtual int ReadByte(uint8_t& byte) = 0;
  // Waits until a byte can be read at once or timeout_ms has passed, without
  // waking in between: true when a byte is waiting. A failed or vanished
  // device waits out the whole time and gives false, so that the caller's
  // time limit, not a busy loop, ends its wait. A program without a window
  // waits here instead of reading in 1 ms steps.
  virtual bool WaitReadable(uint32_t timeout_ms) = 0;
  // Writes all bytes; returns when the port has taken them. Failures are silent.
  virtual void Write(const uint8_t* data, size_t count) = 0;
  // Drops whatever has already arrived and not been read.
  virtual void DiscardInput() = 0;
  // Time a reply may take beyond the reply limit of a local line: the round
  // trip of a port on the network. 0 for local ports.
  virtual uint32_t ReplyAllowanceMs() const { return 0; }
  // The pause between the bytes of a begun reply frame that gives the frame
  // up. A network hands bytes over in bursts (retransmissions, a server that
  // packs bytes), so its ports allow much longer pauses than a local line.
  virtual uint32_t FrameGapMs() const { return kLocalFrameGapMs; }
  // True when the line settings are fixed outside this program (a raw TCP
  // port runs at its server's): changing the reader's would lose it.
  virtual bool SettingsFixed() const { return false; }
  // A reason for the trace that no exchange carries (an operation refused
  // before anything was sent); ports that record nothing ignore it.
  virtual void Note(const std::string& text) { (void)text; }
};

// The machine's serial ports, named COM1..COM16.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens COM<number> exclusively with a mode text; nullptr when the port is
  // absent or held by another program. A mode text that cannot be read still
  // opens the port, which then keeps its present line settings.
  virtual std::unique_ptr<SerialPort> Open(int number, const std::string& settings) = 0;
};

}  // namespace tolvex

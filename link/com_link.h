#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/line_settings.h"
#include "platform/serial_port.h"

namespace tolvex {

// The one serial port the program talks through: opened by number with a
// mode text at the start of an operation and closed at its end. Writes pause
// after themselves so that the reader can keep up.
class ComLink {
 public:
  ComLink(SerialPorts& ports, Clock& clock) : ports_(ports), clock_(clock) {}

  // True when COM<port> is open; only a port that cannot be opened fails.
  bool OpenComPort(int port, const std::string& settings);
  // Restores the port's earlier state and closes it.
  void CloseComPort();
  // Writes one byte, then pauses 1 ms.
  void SendByte(uint8_t byte);
  // Writes count bytes in one write, then pauses 5 ms.
  void SendBlock(const uint8_t* data, int count);

  // The open port, or nullptr (never opened, or the last open failed).
  SerialPort* hComPort() const { return port_.get(); }
  bool IsOpen() const { return port_ != nullptr; }
  // The line settings the open port was given; nullopt when its mode text
  // could not be read (the port then kept settings the program does not know).
  const std::optional<LineSettings>& Line() const { return line_; }

 private:
  SerialPorts& ports_;
  Clock& clock_;
  std::unique_ptr<SerialPort> port_;
  std::optional<LineSettings> line_;
};

}  // namespace tolvex

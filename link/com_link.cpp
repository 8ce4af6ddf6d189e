/*
 * Holds the one open port and its parsed line settings, which are cleared together on close or
 * after a failed open.
 */
#include "link/com_link.h"

namespace tolvex {

bool ComLink::OpenComPort(int port, const std::string& settings) {
  port_ = ports_.Open(port, settings);
  line_ = port_ ? ParseLineSettings(settings) : std::nullopt;
  return port_ != nullptr;
}

void ComLink::CloseComPort() {
  port_.reset();
  line_.reset();
}

void ComLink::SendByte(uint8_t byte) {
  if (port_) port_->Write(&byte, 1);
  // The pause is taken even when no port is open.
  clock_.Sleep(1);
}

void ComLink::SendBlock(const uint8_t* data, int count) {
  if (port_ && count > 0) port_->Write(data, size_t(count));
  clock_.Sleep(5);
}

}  // namespace tolvex

#pragma once
#include <optional>
#include <string>

namespace tolvex {

// A mode text such as "19200,e,8,1": baud, parity letter, data bits, stop bits.
struct LineSettings {
  unsigned baud = 0;
  char parity = 'n';  // n, e, o, m, s
  unsigned data_bits = 8;
  unsigned stop_bits = 1;

  bool operator==(const LineSettings&) const = default;
  // Bits one byte takes on the wire: start, data, parity, stop.
  unsigned BitsPerByte() const { return 1 + data_bits + (parity == 'n' ? 0 : 1) + stop_bits; }
  // Microseconds one byte takes on the wire.
  unsigned ByteTimeUs() const { return baud ? (BitsPerByte() * 1000000u + baud - 1) / baud : 0; }
  std::string ToText() const;
};

// Reads a mode text; nullopt when it is not one (the port then keeps its state).
std::optional<LineSettings> ParseLineSettings(const std::string& text);

}  // namespace tolvex

#pragma once
// Opaque bytes (a sealed record) to and from the server as hex text, the
// form bytea takes in and gives out with encode()/decode(): statements
// stay text from end to end.
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::vault::pg {

std::string HexOf(std::string_view bytes);
// nullopt when the text is not hex pairs.
std::optional<std::string> BytesOfHex(std::string_view hex);

}  // namespace tolvex::vault::pg

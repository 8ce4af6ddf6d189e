#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "files/age/secret.h"

namespace tolvex::age {

// The ASCII armour: the binary file in padded base64, 64 columns a line,
// between BEGIN and END lines. Written with LF; read with LF or CRLF and
// with white space before and after the whole armour, nothing else.
inline constexpr std::string_view kArmourBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmourEnd = "-----END AGE ENCRYPTED FILE-----";

// True when text (its start is enough) is armoured rather than binary.
bool LooksArmoured(std::string_view text);

// Armours as the bytes come, so that a long file need not be held twice.
class ArmourWriter {
 public:
  std::string Begin() const { return std::string(kArmourBegin) + "\n"; }
  std::string Add(std::string_view binary);
  std::string End();

 private:
  std::string pending_;  // less than one line's 48 bytes
};

// The binary file; nullopt with the reason in error when the armour is not
// exactly as the format allows.
std::optional<std::string> Dearmour(std::string_view text, std::string& error);

}  // namespace tolvex::age

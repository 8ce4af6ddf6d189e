#include "files/age/base64.h"

#include <sodium.h>

namespace tolvex::age {
namespace {
int Variant(bool padded) {
  return padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
}
}  // namespace

std::string Base64(const uint8_t* data, size_t size, bool padded) {
  std::string text(sodium_base64_encoded_len(size, Variant(padded)), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, Variant(padded));
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<std::vector<uint8_t>> FromBase64(std::string_view text, bool padded) {
  std::vector<uint8_t> bytes(text.size() * 3 / 4 + 3);
  size_t size = 0;
  const char* end = nullptr;
  // No characters are ignored: a space or line break inside is an error.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                        Variant(padded)) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(size);
  // libsodium checks that the unused bits are zero; a second encoding of
  // what was read must also give the same text back (no padding in the
  // unpadded form, no missing padding in the padded one).
  if (Base64(bytes.data(), bytes.size(), padded) != text) return std::nullopt;
  return bytes;
}

}  // namespace tolvex::age

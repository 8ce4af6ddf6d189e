#pragma once
#include <cstdint>
#include <string_view>

#include "files/age/secret.h"

namespace tolvex::age {

// HKDF-SHA-256 (RFC 5869): length bytes (at most 32 x 255) derived from
// the input key material ikm with salt and info.
Secret Hkdf(const uint8_t* ikm, size_t ikm_size, const uint8_t* salt, size_t salt_size,
            std::string_view info, size_t length);

}  // namespace tolvex::age

#pragma once
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::age {

// Bytes that must not outlive their use: a key, a passphrase, a decrypted
// file. They are wiped when the holder goes, and never copied implicitly.
class Secret {
 public:
  Secret() = default;
  explicit Secret(size_t size) : bytes_(size) {}
  Secret(const uint8_t* data, size_t size) : bytes_(data, data + size) {}
  explicit Secret(const std::string& text) : bytes_(text.begin(), text.end()) {}
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  Secret& operator=(Secret&& other) noexcept {
    Wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Grows without leaving an unwiped copy behind.
  void Append(const uint8_t* data, size_t size) {
    if (bytes_.size() + size > bytes_.capacity()) {
      std::vector<uint8_t> bigger;
      bigger.reserve(std::max(bytes_.size() + size, bytes_.capacity() * 2));
      bigger.assign(bytes_.begin(), bytes_.end());
      Wipe();
      bytes_.swap(bigger);
    }
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void Resize(size_t size) {
    if (size < bytes_.size()) sodium_memzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  void Wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace tolvex::age

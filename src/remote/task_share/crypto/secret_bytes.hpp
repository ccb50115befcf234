#pragma once
// Key material that is overwritten with zeros when it goes: SecretBytes<N>
// for fixed-size keys and seeds, SecretText for a text that carries a key
// (an envelope plaintext). Copies are independent and each is wiped.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qz::remote {

// Overwrites `size` bytes at `data` in a way the compiler does not drop.
void wipe_secret(void* data, std::size_t size);

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const unsigned char, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { wipe_secret(bytes_.data(), N); }

  [[nodiscard]] unsigned char* data() { return bytes_.data(); }
  [[nodiscard]] const unsigned char* data() const { return bytes_.data(); }
  [[nodiscard]] static constexpr std::size_t size() { return N; }
  [[nodiscard]] std::span<const unsigned char, N> bytes() const { return bytes_; }
  [[nodiscard]] std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }

  friend bool operator==(const SecretBytes&, const SecretBytes&) = default;

 private:
  std::array<unsigned char, N> bytes_{};
};

using Key32 = SecretBytes<32>;

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = default;
  SecretText& operator=(const SecretText&) = default;
  ~SecretText() { wipe_secret(text_.data(), text_.size()); }

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qz::remote

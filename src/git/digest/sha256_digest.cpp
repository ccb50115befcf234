/*
 * Feeds bytes into a libcrypto digest context and turns the final hash into hexadecimal text. The
 * constructor initializes the context once, each update adds to the same running state, and hex()
 * finalizes it, so all updates have to come before the one hex() call.
 */
#include "git/digest/sha256_digest.hpp"

#include <array>

#include "core/panic/panic.hpp"
#include "platform/crypto/libcrypto.hpp"

namespace qz::git {

struct Sha256Digest::Context {
  EVP_MD_CTX* md = crypto::libcrypto().md_ctx_new();
  ~Context() { crypto::libcrypto().md_ctx_free(md); }
};

// Panics instead of reporting an error, so a constructed object always holds an initialized
// context.
Sha256Digest::Sha256Digest() : context_(std::make_unique<Context>()) {
  if (context_->md == nullptr || crypto::libcrypto().digest_init_ex(context_->md, crypto::libcrypto().sha256(), nullptr) != 1) {
    QZ_PANIC("SHA-256 is unavailable");
  }
}

Sha256Digest::~Sha256Digest() = default;

Sha256Digest& Sha256Digest::update(std::string_view bytes) {
  crypto::libcrypto().digest_update(context_->md, bytes.data(), bytes.size());
  return *this;
}

// The length prefix keeps field borders in the hash: "ab" then "c" gives other input than "a" then
// "bc", which plain update would make equal.
Sha256Digest& Sha256Digest::update_framed(std::string_view bytes) {
  std::array<char, 8> length{};
  auto value = static_cast<std::uint64_t>(bytes.size());
  // Filled from the last byte backwards: a size of 258 puts 2 in length[7] and 1 in length[6], the
  // rest stay 0.
  for (int i = 7; i >= 0; --i) {
    length[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFU);
    value >>= 8U;
  }
  update(std::string_view(length.data(), length.size()));
  return update(bytes);
}

std::string Sha256Digest::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  crypto::libcrypto().digest_final_ex(context_->md, digest.data(), &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2U);
  // High nibble first: byte 0xA7 becomes "a7".
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4U];
    out += kHex[digest[i] & 0x0FU];
  }
  return out;
}

}  // namespace qz::git

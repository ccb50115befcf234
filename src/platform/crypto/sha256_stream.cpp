/*
 * Computes a SHA-256 over data that arrives in pieces. A failure in the constructor or in update
 * is remembered in the context, later updates are skipped, and the finish methods report it.
 * Finishing is possible once per stream.
 */
#include "platform/crypto/sha256_stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/crypto/libcrypto.hpp"

namespace qz::crypto {

struct Sha256Stream::Context {
  EVP_MD_CTX* context = nullptr;
  bool failed = false;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  const auto& api = libcrypto();
  context_->context = api.md_ctx_new();
  context_->failed =
      context_->context == nullptr || api.digest_init_ex(context_->context, api.sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() {
  if (context_->context != nullptr) libcrypto().md_ctx_free(context_->context);
}

void Sha256Stream::update(std::string_view bytes) {
  // Empty input cannot change the digest, and its data pointer may be null.
  if (context_->failed || bytes.empty()) return;
  context_->failed = libcrypto().digest_update(context_->context, bytes.data(), bytes.size()) != 1;
}

std::optional<std::array<unsigned char, 32>> Sha256Stream::finish_bytes() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  const bool refused =
      context_->failed || libcrypto().digest_final_ex(context_->context, digest.data(), &size) != 1 || size != 32;
  // Marks the stream as used up: later updates are ignored and a second finish gives nullopt.
  context_->failed = true;
  if (refused) return std::nullopt;
  std::array<unsigned char, 32> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return bytes;
}

std::string Sha256Stream::finish_hex() {
  const auto digest = finish_bytes();
  // Empty text means failure only, since even a digest of no input has 64 digits.
  if (!digest) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest->size() * 2);
  for (const unsigned char byte : *digest) {
    hex.push_back(kDigits[byte >> 4U]);
    hex.push_back(kDigits[byte & 0x0FU]);
  }
  return hex;
}

// The length goes first as 8 bytes, lowest byte first: 300 (0x012C) becomes 2C 01 and six zero
// bytes. Thus "ab" then "c" hashes differently from "a" then "bc".
void hash_length_prefixed(Sha256Stream& digest, std::string_view value) {
  auto length = static_cast<std::uint64_t>(value.size());
  std::array<char, 8> prefix{};
  for (char& byte : prefix) {
    byte = static_cast<char>(length & 0xFFU);
    length >>= 8U;
  }
  digest.update(std::string_view(prefix.data(), prefix.size()));
  digest.update(value);
}

}  // namespace qz::crypto

#include "platform/crypto/sha256_stream.hpp"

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
  if (context_->failed || bytes.empty()) return;
  context_->failed = libcrypto().digest_update(context_->context, bytes.data(), bytes.size()) != 1;
}

std::string Sha256Stream::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (context_->failed || libcrypto().digest_final_ex(context_->context, digest.data(), &size) != 1) {
    context_->failed = true;
    return {};
  }
  context_->failed = true;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4U]);
    hex.push_back(kDigits[digest[i] & 0x0FU]);
  }
  return hex;
}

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

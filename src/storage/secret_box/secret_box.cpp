/*
 * Seals and opens byte strings with one lazily loaded key. seal() and open() fetch it through
 * key(), then hand the work to two file-local functions that drive libcrypto and report only
 * success or failure, which the methods turn into a SecretBoxError. The text variants wrap these
 * with Base64, and open_text() also checks the result for UTF-8. Calls share the cached key: key_
 * gives the lock-free read, owned_ keeps the bytes alive.
 */
#include "storage/secret_box/secret_box.hpp"

#include <cstring>
#include <memory>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/dirs/app_paths.hpp"
#include "storage/secret_box/secret_box_key_file.hpp"

namespace qz::storage {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { crypto::libcrypto().cipher_ctx_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char* as_bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* as_bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// AES-256-GCM with a fresh random nonce; false on any failure of the library.
bool aes_gcm_seal(SecretBoxKeyView key, std::string_view plaintext, std::string& out) {
  const crypto::LibCrypto& openssl = crypto::libcrypto();
  // Sized once before any pointer into it is taken, since a later resize could move the buffer. A
  // 5-byte plaintext gives 12 + 5 + 16 = 33 bytes, with the body at offset 12 and the tag at 17.
  out.assign(kSecretBoxNonceLength + plaintext.size() + kSecretBoxTagLength, '\0');
  unsigned char* nonce = as_bytes(out);
  unsigned char* body = nonce + kSecretBoxNonceLength;
  if (openssl.rand_bytes(nonce, static_cast<int>(kSecretBoxNonceLength)) != 1) return false;
  CipherContext context(openssl.cipher_ctx_new());
  if (!context) return false;
  int length = 0;
  if (openssl.encrypt_init_ex(context.get(), openssl.aes_256_gcm(), nullptr, key.data(), nonce) != 1) return false;
  if (!plaintext.empty() && openssl.encrypt_update(context.get(), body, &length, as_bytes(plaintext),
                                                   static_cast<int>(plaintext.size())) != 1) {
    return false;
  }
  int final_length = 0;
  // GCM adds no padding, so this writes no bytes; it completes the tag, which can be read only
  // afterwards.
  if (openssl.encrypt_final_ex(context.get(), body + length, &final_length) != 1) return false;
  unsigned char* tag = body + plaintext.size();
  return openssl.cipher_ctx_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSecretBoxTagLength), tag) == 1;
}

// false when the tag does not match (wrong key or changed bytes).
bool aes_gcm_open(SecretBoxKeyView key, std::string_view sealed, std::string& out) {
  const crypto::LibCrypto& openssl = crypto::libcrypto();
  const auto* nonce = as_bytes(sealed);
  // The caller must have checked the length: below 28 bytes this unsigned subtraction would wrap.
  // A 33-byte value leaves a 5-byte body.
  const std::size_t body_length = sealed.size() - kSecretBoxMinSealedLength;
  const auto* body = nonce + kSecretBoxNonceLength;
  unsigned char tag[kSecretBoxTagLength];
  std::memcpy(tag, body + body_length, kSecretBoxTagLength);
  out.assign(body_length, '\0');
  CipherContext context(openssl.cipher_ctx_new());
  if (!context) return false;
  int length = 0;
  if (openssl.decrypt_init_ex(context.get(), openssl.aes_256_gcm(), nullptr, key.data(), nonce) != 1) return false;
  if (body_length > 0 &&
      openssl.decrypt_update(context.get(), as_bytes(out), &length, body, static_cast<int>(body_length)) != 1) {
    return false;
  }
  // The expected tag has to be set before the final call, which does the comparison. Until that
  // succeeds, out holds unverified bytes, so open() drops them on false.
  if (openssl.cipher_ctx_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSecretBoxTagLength), tag) != 1) {
    return false;
  }
  int final_length = 0;
  return openssl.decrypt_final_ex(context.get(), as_bytes(out) + length, &final_length) == 1;
}

}  // namespace

SecretBox::SecretBox(DirectoryResolver resolve_dir) : resolve_dir_(std::move(resolve_dir)) {}

SecretBox::~SecretBox() = default;

Result<SecretBoxKeyView, SecretBoxError> SecretBox::key() {
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the finished key bytes.
  if (const SecretBoxKey* cached = key_.load(std::memory_order_acquire)) return SecretBoxKeyView(*cached);
  // First callers wait for one load, so that two of them can never create
  // two different keys.
  std::lock_guard lock(init_mutex_);
  if (const SecretBoxKey* cached = key_.load(std::memory_order_acquire)) return SecretBoxKeyView(*cached);
  const std::optional<std::filesystem::path> dir = resolve_dir_();
  if (!dir) return fail(SecretBoxError::no_data_dir());
  QZ_TRY(SecretBoxKey loaded, secret_box_detail::load_or_create_key_file(*dir));
  // The pointer is published only after owned_ holds the key; a failed load returns earlier and
  // leaves both empty.
  owned_ = std::make_unique<const SecretBoxKey>(loaded);
  key_.store(owned_.get(), std::memory_order_release);
  return SecretBoxKeyView(*owned_);
}

Result<std::string, SecretBoxError> SecretBox::seal(std::string_view plaintext) {
  QZ_TRY(SecretBoxKeyView key, this->key());
  std::string sealed;
  if (!aes_gcm_seal(key, plaintext, sealed)) return fail(SecretBoxError::encrypt_failed());
  return sealed;
}

Result<std::string, SecretBoxError> SecretBox::seal_text(std::string_view plaintext) {
  QZ_TRY(std::string sealed, seal(plaintext));
  return base64_encode(sealed);
}

Result<std::string, SecretBoxError> SecretBox::open(std::string_view sealed) {
  QZ_TRY(SecretBoxKeyView key, this->key());
  // 27 bytes are refused, 28 can open to an empty plaintext. The key is fetched first, so a key
  // error wins over a short value.
  if (sealed.size() < kSecretBoxMinSealedLength) return fail(SecretBoxError::ciphertext_too_short(sealed.size()));
  std::string plaintext;
  if (!aes_gcm_open(key, sealed, plaintext)) return fail(SecretBoxError::decrypt_failed());
  return plaintext;
}

Result<std::string, SecretBoxError> SecretBox::open_text(std::string_view sealed_base64) {
  // Decoding comes before open(), so malformed text fails without loading a key.
  const std::optional<std::string> sealed = base64_decode(sealed_base64);
  if (!sealed) return fail(SecretBoxError::base64_decode_failed());
  QZ_TRY(std::string plaintext, open(*sealed));
  if (!is_valid_utf8(plaintext)) return fail(SecretBoxError::utf8_decode_failed());
  return plaintext;
}

SecretBox& process_secret_box() {
  // The resolver runs when key() has to load the key, not when the box is constructed.
  static SecretBox box([] { return platform::resolve_app_paths().data; });
  return box;
}

Result<SecretBoxKeyView, SecretBoxError> load_or_create_secret_box_key() { return process_secret_box().key(); }

}  // namespace qz::storage

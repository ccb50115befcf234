#pragma once
// The secret box: one local symmetric key (`.qz.key` in the data directory,
// 32 raw bytes, mode 0600) and AES-256-GCM sealing with it, for the secrets
// the core keeps in its own files (API keys in settings.json, preflight and
// monitor secrets).
//
// Sealed form: a fresh 12-byte nonce, the ciphertext, the 16-byte tag (so an
// empty plaintext seals to 28 bytes). Files keep it as strict Base64 text.
//
// The key is created on first use: 32 random bytes go to a temporary of our
// own (O_EXCL, 0600), are flushed and then published with link(), which fails
// when the name exists; the loser of a race between two processes reads the
// winner's key. A key file of any other length than 32 is reported, never
// repaired (the values sealed with it would be lost). Once loaded, the key is
// kept for the life of the SecretBox and reading it takes no lock; a failure
// is not kept, the next use tries again.
//
// Every method may be called from any thread; they block on file I/O only on
// the first successful use.

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/secret_box/secret_box_error.hpp"

namespace qz::storage {

inline constexpr std::size_t kSecretBoxKeyLength = 32;
inline constexpr std::size_t kSecretBoxNonceLength = 12;
inline constexpr std::size_t kSecretBoxTagLength = 16;
inline constexpr std::size_t kSecretBoxMinSealedLength = kSecretBoxNonceLength + kSecretBoxTagLength;
inline constexpr const char* kSecretBoxKeyFileName = ".qz.key";

using SecretBoxKey = std::array<unsigned char, kSecretBoxKeyLength>;
// A read-only view of the cached key.
using SecretBoxKeyView = std::span<const unsigned char, kSecretBoxKeyLength>;

class SecretBox {
 public:
  // Where the key file lives; nullopt when there is no data directory.
  using DirectoryResolver = std::function<std::optional<std::filesystem::path>()>;

  explicit SecretBox(DirectoryResolver resolve_dir);
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;
  ~SecretBox();

  // The key, loaded or created on first success; the view stays valid
  // for the life of this SecretBox. Fails with kIo, kNoDataDir or
  // kCorruptKeyFile.
  Result<SecretBoxKeyView, SecretBoxError> key();

  // nonce ‖ ciphertext ‖ tag. Fails with the key's errors or kEncryptFailed.
  Result<std::string, SecretBoxError> seal(std::string_view plaintext);
  // The Base64 text of seal().
  Result<std::string, SecretBoxError> seal_text(std::string_view plaintext);
  // The plaintext bytes of a sealed value. Fails with the key's errors,
  // kCiphertextTooShort or kDecryptFailed (wrong key, any changed byte).
  Result<std::string, SecretBoxError> open(std::string_view sealed);
  // open() of a Base64 text whose plaintext must be UTF-8: adds
  // kBase64DecodeFailed and kUtf8DecodeFailed.
  Result<std::string, SecretBoxError> open_text(std::string_view sealed_base64);

 private:
  DirectoryResolver resolve_dir_;
  std::mutex init_mutex_;                       // held only while loading the key
  std::unique_ptr<const SecretBoxKey> owned_;   // set once, under init_mutex_
  std::atomic<const SecretBoxKey*> key_{nullptr};
};

// The process-wide secret box over the resolved data directory.
SecretBox& process_secret_box();

// The process-wide key (see SecretBox::key()).
Result<SecretBoxKeyView, SecretBoxError> load_or_create_secret_box_key();

}  // namespace qz::storage

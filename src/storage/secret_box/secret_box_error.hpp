#pragma once
// SecretBoxError: why the secret-box key could not be had, or why a value
// could not be sealed or opened. Callers word it in their own sentences; the
// display texts are fixed because they reach the user inside those.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io_error.hpp"

namespace qz::storage {

class SecretBoxError {
 public:
  enum class Kind : std::uint8_t {
    kIo,                  // "io error: <system text>"
    kNoDataDir,           // "app data dir not found"
    kCorruptKeyFile,      // "key file is corrupted: expected 32 bytes, got N"
    kCiphertextTooShort,  // "ciphertext is too short: got N bytes, need at least 28"
    kEncryptFailed,       // "encrypt failed"
    kDecryptFailed,       // "decrypt failed (wrong key or corrupted data)"
    kBase64DecodeFailed,  // "base64 decode failed"
    kUtf8DecodeFailed,    // "utf8 decode failed"
  };

  static SecretBoxError io(IoError error) { return SecretBoxError(Kind::kIo, std::move(error)); }
  static SecretBoxError no_data_dir() { return SecretBoxError(Kind::kNoDataDir); }
  static SecretBoxError corrupt_key_file(std::size_t length) {
    return SecretBoxError(Kind::kCorruptKeyFile, IoError::custom(""), length);
  }
  static SecretBoxError ciphertext_too_short(std::size_t length) {
    return SecretBoxError(Kind::kCiphertextTooShort, IoError::custom(""), length);
  }
  static SecretBoxError encrypt_failed() { return SecretBoxError(Kind::kEncryptFailed); }
  static SecretBoxError decrypt_failed() { return SecretBoxError(Kind::kDecryptFailed); }
  static SecretBoxError base64_decode_failed() { return SecretBoxError(Kind::kBase64DecodeFailed); }
  static SecretBoxError utf8_decode_failed() { return SecretBoxError(Kind::kUtf8DecodeFailed); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string display() const;

 private:
  explicit SecretBoxError(Kind kind, IoError io = IoError::custom(""), std::size_t length = 0)
      : kind_(kind), io_(std::move(io)), length_(length) {}

  Kind kind_;
  IoError io_;
  std::size_t length_;
};

}  // namespace qz::storage

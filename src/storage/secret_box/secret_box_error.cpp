/*
 * Turns each error kind into its fixed display text; the two length errors fill in the actual size
 * and take the expected one from the secret box's constants, so text and checks agree.
 */
#include "storage/secret_box/secret_box_error.hpp"

#include <fmt/format.h>

#include "storage/secret_box/secret_box.hpp"

namespace qz::storage {

std::string SecretBoxError::display() const {
  switch (kind_) {
    case Kind::kIo: return "io error: " + io_.display();
    case Kind::kNoDataDir: return "app data dir not found";
    case Kind::kCorruptKeyFile:
      return fmt::format("key file is corrupted: expected {} bytes, got {}", kSecretBoxKeyLength, length_);
    case Kind::kCiphertextTooShort:
      return fmt::format("ciphertext is too short: got {} bytes, need at least {}", length_,
                         kSecretBoxMinSealedLength);
    case Kind::kEncryptFailed: return "encrypt failed";
    case Kind::kDecryptFailed: return "decrypt failed (wrong key or corrupted data)";
    case Kind::kBase64DecodeFailed: return "base64 decode failed";
    case Kind::kUtf8DecodeFailed: return "utf8 decode failed";
  }
  // Reached only if kind_ holds a value outside the enumerators, as every one of them returns
  // above.
  return "secret box error";
}

}  // namespace qz::storage

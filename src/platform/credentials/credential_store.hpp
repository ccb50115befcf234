#pragma once
// CredentialStore: secrets kept by (service, account), one text each, the
// way the desktop's credential manager keeps them. Every operation is
// synchronous and may block on file I/O: call it from the blocking pool or a
// worker thread. Implementations are safe to call from several threads; a
// write replaces the whole entry at once, so a reader sees the old text or
// the new one, never a mixture.
//
// A missing entry reads as none and removes as success. Failures carry a
// cause for diagnostics only: it never quotes a secret, and callers show
// their own sentence instead.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::credentials {

struct CredentialStoreError {
  enum class Kind : unsigned char {
    kUnavailable,    // the store cannot be reached or an entry cannot be read
    kWriteRejected,  // the store refused to keep the new text
  };
  Kind kind = Kind::kUnavailable;
  std::string cause;
  [[nodiscard]] const std::string& display() const { return cause; }
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  [[nodiscard]] virtual Result<std::optional<std::string>, CredentialStoreError> read(std::string_view service,
                                                                                      std::string_view account) = 0;
  [[nodiscard]] virtual Result<void, CredentialStoreError> write(std::string_view service, std::string_view account,
                                                                 std::string_view secret) = 0;
  [[nodiscard]] virtual Result<void, CredentialStoreError> remove(std::string_view service,
                                                                  std::string_view account) = 0;
};

}  // namespace qz::credentials

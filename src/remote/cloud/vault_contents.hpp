#pragma once
// The cloud credential vault's content and its stored form: one compact JSON
// object with "v" first, then "desktop_identity", "session_json" and
// "task_sync_identities" (keys in ascending byte order) each only when
// present or not empty, then every member this code does not know, verbatim
// and in the order it was read (later releases and the shared boards add
// theirs; a rewrite must not drop them).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::remote::cloud {

struct VaultContents {
  std::uint8_t version = 1;
  // This desktop's identity seed as unpadded base64url text.
  std::optional<std::string> desktop_identity;
  // The stored session's JSON text, kept as text.
  std::optional<std::string> session_json;
  // Per cloud account id, that account's task-sync identity text.
  std::map<std::string, std::string> task_sync_identities;
  json::Object other_members;
  friend bool operator==(const VaultContents&, const VaultContents&) = default;
};

[[nodiscard]] std::string encode_vault_contents(const VaultContents& vault);

// The stored text: "v" an integer 0..255 (required); "desktop_identity" and
// "session_json" strings or absent; "task_sync_identities" an object of
// strings or absent; no top-level key given twice (inside a member a repeated
// key keeps its later value). Anything else fails (the caller
// reports its sentence) with the reader's or the record decoder's text, which
// names the record ("invalid type: string \"x\", expected struct
// CloudCredentialVaultV1") and may quote stored values: never logged.
struct VaultDecodeError {
  std::string message;
};
[[nodiscard]] Result<VaultContents, VaultDecodeError> decode_vault_contents(std::string_view text);

}  // namespace qz::remote::cloud

#pragma once
// This device's task-sync identity for one cloud account and its stored
// form, the identity bundle: compact JSON {"v":1,"device_id":…|null,
// "signing_secret":…,"wrapping_secret":…}, both secrets unpadded Base64url
// of 32 bytes. A closed record: an undeclared, repeated or missing key, or a
// `v` outside 0..255, makes the bundle unreadable.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

struct TaskSyncIdentity {
  // As the cloud returned it; none until the device is registered.
  std::optional<std::string> device_id;
  Key32 signing_secret;   // Ed25519 seed
  Key32 wrapping_secret;  // X25519 secret
};

// "Stored task-sync identity is invalid. Reconnect this device to Quillarbor
// Cloud." / "... is unsupported. ..." / "Stored task-sync device binding is
// invalid. Reconnect to Quillarbor Cloud." / the secrets' texts, in that order.
[[nodiscard]] Result<TaskSyncIdentity, std::string> parse_task_sync_identity(std::string_view text);

[[nodiscard]] std::string encode_task_sync_identity(const TaskSyncIdentity& identity);

// 32 bytes in the stored-secret form, else "Stored task-sync {label} key is
// invalid. Remove the Cloud account and connect again.".
[[nodiscard]] Result<Key32, std::string> decode_stored_secret(std::string_view text, std::string_view label);

}  // namespace qz::remote

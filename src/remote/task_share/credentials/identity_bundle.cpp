/*
 * Converts the identity between its stored JSON text and TaskSyncIdentity, with IdentityBundleWire
 * as the step between. Parsing decodes the JSON, then checks version, device id and both secrets
 * in turn; encoding goes the other way and writes version 1. The wire record holds the secrets as
 * ordinary strings, so they are wiped once they have been converted.
 */
#include "remote/task_share/credentials/identity_bundle.hpp"

#include <cstdint>

#include "core/json/json.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote {
namespace {

struct IdentityBundleWire {
  std::uint8_t v = 0;
  std::optional<std::string> device_id;
  std::string signing_secret;
  std::string wrapping_secret;
};

}  // namespace
}  // namespace qz::remote

namespace qz::json {
template <>
struct RecordTraits<remote::IdentityBundleWire> {
  using R = remote::IdentityBundleWire;
  static constexpr std::string_view name = "TaskSyncIdentityBundleWire";
  static constexpr bool deny_unknown_fields = true;
  // These keys are the stored format: with unknown fields denied, renaming one makes bundles
  // already saved unreadable.
  static constexpr auto fields =
      std::make_tuple(field("v", &R::v), field("device_id", &R::device_id), field("signing_secret", &R::signing_secret),
                      field("wrapping_secret", &R::wrapping_secret));
};
}  // namespace qz::json

namespace qz::remote {

Result<Key32, std::string> decode_stored_secret(std::string_view text, std::string_view label) {
  // The decoder's own error is dropped in favour of a text that tells the user what to do.
  auto key = decode_key_32(text, label);
  if (!key)
    return fail("Stored task-sync " + std::string(label) +
                " key is invalid. Remove the Cloud account and connect again.");
  return std::move(*key);
}

Result<TaskSyncIdentity, std::string> parse_task_sync_identity(std::string_view text) {
  auto wire = json::decode_text<IdentityBundleWire>(text);
  if (!wire)
    return fail(std::string("Stored task-sync identity is invalid. Reconnect this device to Quillarbor Cloud."));
  // A v of 2 decodes but stops here, before anything else in the record is interpreted.
  if (wire->v != 1) {
    return fail(std::string("Stored task-sync identity is unsupported. Reconnect this device to Quillarbor Cloud."));
  }
  if (wire->device_id && !is_uuid_in_any_form(*wire->device_id)) {
    return fail(std::string("Stored task-sync device binding is invalid. Reconnect to Quillarbor Cloud."));
  }
  TaskSyncIdentity identity;
  identity.device_id = std::move(wire->device_id);
  QZ_TRY(identity.signing_secret, decode_stored_secret(wire->signing_secret, "signing"));
  QZ_TRY(identity.wrapping_secret, decode_stored_secret(wire->wrapping_secret, "wrapping"));
  // Wiping has to wait until both keys are decoded, as these strings are the decoder's input.
  wipe_secret(wire->signing_secret.data(), wire->signing_secret.size());
  wipe_secret(wire->wrapping_secret.data(), wire->wrapping_secret.size());
  return identity;
}

std::string encode_task_sync_identity(const TaskSyncIdentity& identity) {
  // Initialised by position: both secrets are strings, so a swapped order would still compile and
  // would exchange the two keys.
  IdentityBundleWire wire{1, identity.device_id, base64url_encode(identity.signing_secret.bytes()),
                          base64url_encode(identity.wrapping_secret.bytes())};
  std::string text = json::encode_text(wire);
  wipe_secret(wire.signing_secret.data(), wire.signing_secret.size());
  wipe_secret(wire.wrapping_secret.data(), wire.wrapping_secret.size());
  return text;
}

}  // namespace qz::remote

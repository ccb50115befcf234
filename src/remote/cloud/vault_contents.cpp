#include "remote/cloud/vault_contents.hpp"

#include "core/json/json.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kVersionKey = "v";
constexpr std::string_view kDesktopIdentityKey = "desktop_identity";
constexpr std::string_view kSessionJsonKey = "session_json";
constexpr std::string_view kTaskSyncIdentitiesKey = "task_sync_identities";

using IdentityMap = std::map<std::string, std::string>;

// The task-sync identities: an object of strings, or null for none.
struct TaskSyncIdentitiesCodec {
  static Result<IdentityMap, json::JsonError> decode(const json::Value& value) {
    if (value.is_null()) return IdentityMap();
    return json::decode<IdentityMap>(value);
  }
  static json::Value to_value(const IdentityMap& identities) { return json::encode(identities); }
};

}  // namespace
}  // namespace qz::remote::cloud

namespace qz::json {

// Decoding only: the stored form is written by encode_vault_contents.
template <>
struct RecordTraits<remote::cloud::VaultContents> {
  using R = remote::cloud::VaultContents;
  static constexpr std::string_view name = "CloudCredentialVaultV1";
  static constexpr auto fields = std::make_tuple(
      field(remote::cloud::kVersionKey, &R::version), field(remote::cloud::kDesktopIdentityKey, &R::desktop_identity),
      field(remote::cloud::kSessionJsonKey, &R::session_json),
      field_with<remote::cloud::TaskSyncIdentitiesCodec>(remote::cloud::kTaskSyncIdentitiesKey,
                                                         &R::task_sync_identities)
          .with_default());
  static constexpr auto unknown_keys = &R::other_members;
};

}  // namespace qz::json

namespace qz::remote::cloud {

std::string encode_vault_contents(const VaultContents& vault) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key(kVersionKey);
  writer.integer(vault.version);
  if (vault.desktop_identity) {
    writer.key(kDesktopIdentityKey);
    writer.string(*vault.desktop_identity);
  }
  if (vault.session_json) {
    writer.key(kSessionJsonKey);
    writer.string(*vault.session_json);
  }
  if (!vault.task_sync_identities.empty()) {
    writer.key(kTaskSyncIdentitiesKey);
    writer.begin_object();
    // std::map orders its keys by byte, which is the stored order.
    for (const auto& [account_id, identity] : vault.task_sync_identities) {
      writer.key(account_id);
      writer.string(identity);
    }
    writer.end_object();
  }
  for (const auto& [key, value] : vault.other_members) {
    writer.key(key);
    writer.value(value);
  }
  writer.end_object();
  return out;
}

Result<VaultContents, VaultDecodeError> decode_vault_contents(std::string_view text) {
  // A key repeated anywhere spoils the vault, which the record decoder alone
  // would not see in the members it keeps unread.
  auto parsed = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::kReject});
  if (!parsed) return fail(VaultDecodeError{parsed.error().display()});
  auto vault = json::decode<VaultContents>(*parsed);
  if (!vault) return fail(VaultDecodeError{vault.error().display()});
  return std::move(*vault);
}

}  // namespace qz::remote::cloud

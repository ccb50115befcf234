#include "remote/cloud/vault_contents.hpp"

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kVersionKey = "v";
constexpr std::string_view kDesktopIdentityKey = "desktop_identity";
constexpr std::string_view kSessionJsonKey = "session_json";
constexpr std::string_view kTaskSyncIdentitiesKey = "task_sync_identities";

Result<std::optional<std::string>, VaultDecodeError> optional_text(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  const std::string* text = value.as_string();
  if (text == nullptr) return fail(VaultDecodeError{});
  return std::optional<std::string>(*text);
}

}  // namespace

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
  auto parsed = json::parse(text, json::ParseOptions{.duplicate_keys = json::DuplicateKeys::kReject});
  if (!parsed) return fail(VaultDecodeError{});
  const json::Object* object = parsed->as_object();
  if (object == nullptr) return fail(VaultDecodeError{});
  VaultContents vault;
  bool has_version = false;
  for (const auto& [key, value] : *object) {
    if (key == kVersionKey) {
      if (!value.is_u64() || value.unsigned_unchecked() > 255) return fail(VaultDecodeError{});
      vault.version = static_cast<std::uint8_t>(value.unsigned_unchecked());
      has_version = true;
    } else if (key == kDesktopIdentityKey) {
      QZ_TRY(vault.desktop_identity, optional_text(value));
    } else if (key == kSessionJsonKey) {
      QZ_TRY(vault.session_json, optional_text(value));
    } else if (key == kTaskSyncIdentitiesKey) {
      if (value.is_null()) continue;
      const json::Object* identities = value.as_object();
      if (identities == nullptr) return fail(VaultDecodeError{});
      for (const auto& [account_id, identity] : *identities) {
        const std::string* identity_text = identity.as_string();
        if (identity_text == nullptr) return fail(VaultDecodeError{});
        vault.task_sync_identities.insert_or_assign(account_id, *identity_text);
      }
    } else {
      vault.other_members.append_unchecked(key, value);
    }
  }
  if (!has_version) return fail(VaultDecodeError{});
  return vault;
}

}  // namespace qz::remote::cloud

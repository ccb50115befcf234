#include "remote/cloud/vault_contents.hpp"

#include <set>

#include "core/json/decode_errors.hpp"
#include "core/json/json.hpp"

namespace qz::remote::cloud {
namespace {

constexpr std::string_view kVersionKey = "v";
constexpr std::string_view kDesktopIdentityKey = "desktop_identity";
constexpr std::string_view kSessionJsonKey = "session_json";
constexpr std::string_view kTaskSyncIdentitiesKey = "task_sync_identities";

// A key given twice at the top of the vault spoils it; inside a member (an
// account id repeated among the task-sync identities, a later release's own
// member) the later value stands, as the parse keeps it.
Result<void, json::JsonError> refuse_repeated_members(std::string_view text) {
  json::Reader reader(text);
  if (reader.peek_token() != '{') return {};
  reader.eat();
  std::set<std::string, std::less<>> keys;
  bool first = true;
  while (true) {
    QZ_TRY(bool more, reader.next_key(first));
    if (!more) return {};
    reader.eat();
    QZ_TRY(std::string_view key, reader.parse_string());
    if (!keys.emplace(key).second) {
      (void)reader.peek_token();
      return fail(reader.fix_position(json::duplicate_field(key)));
    }
    QZ_TRY_VOID(reader.parse_colon());
    QZ_TRY_VOID(reader.skip_value());
  }
}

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
      field(remote::cloud::kTaskSyncIdentitiesKey, &R::task_sync_identities).with_default());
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
  auto parsed = json::parse(text);
  if (!parsed) return fail(VaultDecodeError{parsed.error().display()});
  // The parse has already kept one value of a repeated top-level key, which
  // the record decoder then cannot see twice.
  if (auto repeated = refuse_repeated_members(text); !repeated) {
    return fail(VaultDecodeError{repeated.error().display()});
  }
  auto vault = json::decode<VaultContents>(*parsed);
  if (!vault) return fail(VaultDecodeError{vault.error().display()});
  return std::move(*vault);
}

}  // namespace qz::remote::cloud

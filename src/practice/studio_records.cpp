/*
 * Turns a vault fiche into one flat JSON object and back. Writing encodes the client record and
 * adds the folder keys to that same object; reading decodes the same text twice, once for the
 * folder facts and once for the client, and joins the two results.
 */
#include "practice/studio_records.hpp"

#include "core/json/codec.hpp"

namespace qz::practice {

namespace {

// The four folder facts that follow the client's keys in a fiche.
struct VaultFolderFacts {
  std::string folder_name;
  std::string folder_path;
  std::optional<std::string> trashed_at;
  bool archived = false;
};

}  // namespace

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::VaultFolderFacts> {
  using F = qz::practice::VaultFolderFacts;
  static constexpr std::string_view name = "VaultClient";
  static constexpr auto fields =
      std::make_tuple(field("folderName", &F::folder_name), field("folderPath", &F::folder_path).with_default(),
                      field("trashedAt", &F::trashed_at), field("archived", &F::archived).with_default());
};

namespace qz::practice {

json::Value vault_client_value(const VaultClient& fiche) {
  json::Value out = json::encode(fiche.client);
  json::Object* object = out.as_object();
  // The client's 16 keys and the four set here make up the 20 of the flat form.
  object->insert_or_assign("folderName", json::Value(fiche.folder_name));
  object->insert_or_assign("folderPath", json::Value(fiche.folder_path));
  // None is written as null, so the key is present in every fiche written here.
  object->insert_or_assign("trashedAt", fiche.trashed_at ? json::Value(*fiche.trashed_at) : json::Value());
  object->insert_or_assign("archived", json::Value(fiche.archived));
  return out;
}

Result<VaultClient, json::JsonError> decode_vault_client(std::string_view text) {
  // A failure returns at once, so the client is not decoded when the folder facts are bad.
  QZ_TRY(VaultFolderFacts facts, json::decode_text<VaultFolderFacts>(text));
  QZ_TRY(ClientRecord client, json::decode_text<ClientRecord>(text));
  return VaultClient{.client = std::move(client),
                     .folder_name = std::move(facts.folder_name),
                     .folder_path = std::move(facts.folder_path),
                     .trashed_at = std::move(facts.trashed_at),
                     .archived = facts.archived};
}

}  // namespace qz::practice

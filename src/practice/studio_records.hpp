/*
 * Declares the practice records as plain structs and ties their members to JSON keys through
 * RecordTraits tables. A field's position in its table sets both the order of written keys and its
 * place in the array form, so moving a line or renaming a key changes the format of files already
 * on disk. A field marked with_default may be left out, while an unmarked one that is not optional
 * must be present. The vault fiche goes another way: a Codec writes it flat and a function of its
 * own reads it.
 */
#pragma once
// The records a practice cabinet keeps on disk (cabinet.json, client.json,
// case.json, the vault's client fiches) and the views the studio commands
// answer with. Every key is written, in declared order; keys a record does not
// declare are dropped when it is written back.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::practice {

struct CabinetRecord {
  // The 1 serves records built in code. The key has no default in the table below, so a
  // cabinet.json without it does not decode.
  std::uint32_t schema_version = 1;
  std::string name;
  std::string practice_locale;
  std::string created_at;
  std::optional<std::string> portal_url;
};

struct ExtraField {
  std::string key;
  std::string label;
  std::string value;
};

struct Opponent {
  std::string name;
  std::vector<std::string> aliases;
};

// The portal's view has its own SnapshotParty with the same two members, so a field added here
// does not reach portal-snapshot.json.
struct Party {
  std::string name;
  std::optional<std::string> role;
};

// The id, the name, the schema version and the two time stamps must be in the file; the rest fall
// back to empty or none. The record does not know its folder: VaultClient and ClientDetail each
// put the folder's name and path beside it.
struct ClientRecord {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  std::vector<std::string> name_aliases;
  std::vector<Opponent> opponents;
  std::string notes;
  std::string phone;
  std::string email;
  std::string address;
  std::vector<ExtraField> extra_fields;
  // Times are plain text here, so decoding does not catch a badly formed one.
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_job_run_at;
  std::optional<std::string> last_portal_change_at;
  std::optional<std::string> latest_portal_date;
  std::optional<std::string> last_new_case_job_run_at;
};

// The client fiche of the vault: the client record with where its folder is
// and whether it is archived or trashed (the flat 20-key form).
struct VaultClient {
  ClientRecord client;
  std::string folder_name;
  std::string folder_path;
  std::optional<std::string> trashed_at;
  bool archived = false;
};

// Stage, court, section and parties are also found in a CaseSnapshot, but this is a separate copy
// in a separate file, and nothing in the types keeps the two equal.
struct CaseRecord {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string number;
  std::string number_slug;
  std::string status;
  std::optional<std::string> stage;
  std::optional<std::string> court;
  std::optional<std::string> section;
  std::optional<std::string> object;
  std::vector<Party> parties;
  std::optional<std::string> next_hearing_at;
  std::string notes;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_job_run_at;
  std::optional<std::string> last_portal_change_at;
  std::optional<std::string> latest_portal_date;
  // The snapshot_hash of the last portal view, so a new view can be told from the old one without
  // reading the old one back.
  std::optional<std::string> last_snapshot_hash;
};

// Repeats some fields of the client record and adds a case count and a next hearing, which the
// client record does not hold, so whoever builds a summary must get them elsewhere.
struct ClientSummary {
  std::string name;
  std::string folder_name;
  std::string folder_path;
  std::uint32_t case_count = 0;
  std::optional<std::string> last_job_run_at;
  std::optional<std::string> last_portal_change_at;
  std::optional<std::string> latest_portal_date;
  std::optional<std::string> next_hearing_at;
  bool archived = false;
};

struct DocumentEntry {
  std::string name;
  std::string path;
  // Folders and files share one list; this flag tells them apart.
  bool is_dir = false;
};

// Unlike in the vault fiche, the client stays nested under its own key, with the folder keys
// beside it, and no archived or trashed state is carried.
struct ClientDetail {
  ClientRecord client;
  std::string folder_name;
  std::string folder_path;
  std::vector<DocumentEntry> documents;
};

struct CabinetView {
  CabinetRecord cabinet;
  std::string root;
  std::vector<ClientSummary> clients;
};

// The patches the interface sends: a missing or null key changes nothing.
struct ClientPatch {
  // An empty text or list is a value and not a missing one: `phone` holding "" differs from
  // `phone` holding none.
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> name_aliases;
  std::optional<std::vector<Opponent>> opponents;
  std::optional<std::string> notes;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::vector<ExtraField>> extra_fields;
};

// Since null changes nothing, a patch cannot turn a stage, court or next hearing back into none.
// The id, the slug, the time stamps and the snapshot hash have no member here, so a patch cannot
// carry them; a new number comes without its slug.
struct CasePatch {
  std::optional<std::string> number;
  std::optional<std::string> status;
  std::optional<std::string> stage;
  std::optional<std::string> court;
  std::optional<std::string> section;
  std::optional<std::string> object;
  std::optional<std::vector<Party>> parties;
  std::optional<std::string> next_hearing_at;
  std::optional<std::string> notes;
};

// The fiche is written flat: the client's keys, then its folder facts. It is
// read from its text, the folder facts first (a repeated or missing
// `folderName` is named before anything of the client's record), with the
// reader's line and column in every error.
[[nodiscard]] json::Value vault_client_value(const VaultClient& fiche);
[[nodiscard]] Result<VaultClient, json::JsonError> decode_vault_client(std::string_view text);

}  // namespace qz::practice

namespace qz::json {

using qz::practice::CabinetRecord;
using qz::practice::CaseRecord;
using qz::practice::ClientRecord;

// These tables stand in the header beside the structs because C++ needs a specialisation declared
// before the first use that would instantiate it.
template <>
struct RecordTraits<practice::CabinetRecord> {
  static constexpr std::string_view name = "CabinetRecord";
  // portalUrl is optional but not marked with_default: its key may be missing or null, yet the
  // array form must keep a place for it.
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &CabinetRecord::schema_version), field("name", &CabinetRecord::name),
                      field("practiceLocale", &CabinetRecord::practice_locale),
                      field("createdAt", &CabinetRecord::created_at), field("portalUrl", &CabinetRecord::portal_url));
};

template <>
struct RecordTraits<practice::ExtraField> {
  static constexpr std::string_view name = "ExtraField";
  static constexpr auto fields = std::make_tuple(field("key", &practice::ExtraField::key),
                                                 field("label", &practice::ExtraField::label),
                                                 field("value", &practice::ExtraField::value));
};

template <>
struct RecordTraits<practice::Opponent> {
  static constexpr std::string_view name = "Opponent";
  // An opponent without aliases may leave the key out and is read with an empty list.
  static constexpr auto fields = std::make_tuple(field("name", &practice::Opponent::name),
                                                 field("aliases", &practice::Opponent::aliases).with_default());
};

// A party, client or case read from an array may stop after its last
// required field: the fields it leaves out keep their defaults, an optional
// one none.
template <>
struct RecordTraits<practice::Party> {
  static constexpr std::string_view name = "Party";
  static constexpr auto fields =
      std::make_tuple(field("name", &practice::Party::name), field("role", &practice::Party::role).with_default());
};

template <>
struct RecordTraits<practice::ClientRecord> {
  static constexpr std::string_view name = "ClientRecord";
  // updatedAt is the 12th of 16 fields and the last required one, so an array needs at least 12
  // values; one of exactly 12 leaves the last four fields none.
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &ClientRecord::schema_version), field("id", &ClientRecord::id),
      field("name", &ClientRecord::name), field("nameAliases", &ClientRecord::name_aliases).with_default(),
      field("opponents", &ClientRecord::opponents).with_default(), field("notes", &ClientRecord::notes).with_default(),
      field("phone", &ClientRecord::phone).with_default(), field("email", &ClientRecord::email).with_default(),
      field("address", &ClientRecord::address).with_default(),
      field("extraFields", &ClientRecord::extra_fields).with_default(), field("createdAt", &ClientRecord::created_at),
      field("updatedAt", &ClientRecord::updated_at),
      field("lastJobRunAt", &ClientRecord::last_job_run_at).with_default(),
      field("lastPortalChangeAt", &ClientRecord::last_portal_change_at).with_default(),
      field("latestPortalDate", &ClientRecord::latest_portal_date).with_default(),
      field("lastNewCaseJobRunAt", &ClientRecord::last_new_case_job_run_at).with_default());
};

template <>
struct RecordTraits<practice::CaseRecord> {
  static constexpr std::string_view name = "CaseRecord";
  // updatedAt is the 14th of 18 fields and the last required one, so an array may stop after 14
  // values. Fields before it, such as stage, still need their place there, although as keys they
  // may be missing.
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &CaseRecord::schema_version), field("id", &CaseRecord::id),
      field("number", &CaseRecord::number), field("numberSlug", &CaseRecord::number_slug),
      field("status", &CaseRecord::status), field("stage", &CaseRecord::stage).with_default(),
      field("court", &CaseRecord::court).with_default(), field("section", &CaseRecord::section).with_default(),
      field("object", &CaseRecord::object).with_default(), field("parties", &CaseRecord::parties).with_default(),
      field("nextHearingAt", &CaseRecord::next_hearing_at).with_default(),
      field("notes", &CaseRecord::notes).with_default(), field("createdAt", &CaseRecord::created_at),
      field("updatedAt", &CaseRecord::updated_at), field("lastJobRunAt", &CaseRecord::last_job_run_at).with_default(),
      field("lastPortalChangeAt", &CaseRecord::last_portal_change_at).with_default(),
      field("latestPortalDate", &CaseRecord::latest_portal_date).with_default(),
      field("lastSnapshotHash", &CaseRecord::last_snapshot_hash).with_default());
};

template <>
struct RecordTraits<practice::ClientSummary> {
  using S = practice::ClientSummary;
  static constexpr std::string_view name = "ClientSummary";
  // No field is marked with_default, so `archived` is required when read, although its member
  // starts as false.
  static constexpr auto fields = std::make_tuple(
      field("name", &S::name), field("folderName", &S::folder_name), field("folderPath", &S::folder_path),
      field("caseCount", &S::case_count), field("lastJobRunAt", &S::last_job_run_at),
      field("lastPortalChangeAt", &S::last_portal_change_at), field("latestPortalDate", &S::latest_portal_date),
      field("nextHearingAt", &S::next_hearing_at), field("archived", &S::archived));
};

template <>
struct RecordTraits<practice::DocumentEntry> {
  using D = practice::DocumentEntry;
  static constexpr std::string_view name = "DocumentEntry";
  static constexpr auto fields =
      std::make_tuple(field("name", &D::name), field("path", &D::path), field("isDir", &D::is_dir));
};

template <>
struct RecordTraits<practice::ClientDetail> {
  using D = practice::ClientDetail;
  static constexpr std::string_view name = "ClientDetail";
  static constexpr auto fields =
      std::make_tuple(field("client", &D::client), field("folderName", &D::folder_name),
                      field("folderPath", &D::folder_path), field("documents", &D::documents));
};

template <>
struct RecordTraits<practice::CabinetView> {
  using V = practice::CabinetView;
  static constexpr std::string_view name = "CabinetView";
  static constexpr auto fields =
      std::make_tuple(field("cabinet", &V::cabinet), field("root", &V::root), field("clients", &V::clients));
};

template <>
struct RecordTraits<practice::ClientPatch> {
  // Every key may be missing or null, yet the array form names all of them.
  using P = practice::ClientPatch;
  static constexpr std::string_view name = "ClientPatch";
  static constexpr auto fields = std::make_tuple(
      field("name", &P::name), field("nameAliases", &P::name_aliases),
      field("opponents", &P::opponents), field("notes", &P::notes),
      field("phone", &P::phone), field("email", &P::email),
      field("address", &P::address), field("extraFields", &P::extra_fields));
};

template <>
struct RecordTraits<practice::CasePatch> {
  using P = practice::CasePatch;
  static constexpr std::string_view name = "CasePatch";
  // Every member is optional, so an object with a single key is a complete patch; the array form
  // needs all nine places, with null for what stays unchanged.
  static constexpr auto fields = std::make_tuple(
      field("number", &P::number), field("status", &P::status),
      field("stage", &P::stage), field("court", &P::court),
      field("section", &P::section), field("object", &P::object),
      field("parties", &P::parties), field("nextHearingAt", &P::next_hearing_at),
      field("notes", &P::notes));
};

}  // namespace qz::json

namespace qz::json {

// The fiche in its flat form, as the vault stores it.
template <>
struct Codec<practice::VaultClient> {
  // Only writing is defined here. Reading goes through decode_vault_client, which works from the
  // source text and not from a parsed value.
  static void write(Writer& w, const practice::VaultClient& fiche) { w.value(practice::vault_client_value(fiche)); }
};

}  // namespace qz::json

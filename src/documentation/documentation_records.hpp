/*
 * Defines the values that documentation commands take in and hand back, and ties them to JSON.
 * Argument records are described by field tables in RecordTraits and enums by name tables in
 * EnumTraits, while the output records have Codec specialisations of their own. A full document
 * extends its summary, so code that works on summaries also accepts documents. The workspace and
 * search results carry summaries; the result of a change set carries full documents together with
 * the workspace.
 */
#pragma once
// The records through which documents and the state of a documentation tree
// reach callers, the argument records of the commands, and their JSON
// forms. Output records are written compactly with their keys in a fixed
// order; `archivedFrom` and `warnings` are left out when empty.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::documentation {

// In listing order; the spelling is also the category's folder name.
enum class DocumentationCategory { kDeployment, kOperations, kConfiguration, kCoding, kEndUser };
// The category counts set only kArchived apart: drafts and deprecated documents are still counted.
enum class DocumentationStatus { kDraft, kActive, kDeprecated, kArchived };

// A category added to the enum must be added here too. The size is deduced from the list, so the
// compiler accepts a list that lacks one. Keep the enum's order, which is the listing order.
inline constexpr DocumentationCategory kAllCategories[] = {
    DocumentationCategory::kDeployment, DocumentationCategory::kOperations, DocumentationCategory::kConfiguration,
    DocumentationCategory::kCoding, DocumentationCategory::kEndUser};

[[nodiscard]] std::string_view category_name(DocumentationCategory category);
[[nodiscard]] std::string_view category_label(DocumentationCategory category);
[[nodiscard]] std::string_view status_name(DocumentationStatus status);
// Returns an optional because a text need not name a category; callers must handle the empty
// result before they use the value.
[[nodiscard]] std::optional<DocumentationCategory> category_from_name(std::string_view name);
[[nodiscard]] std::optional<DocumentationStatus> status_from_name(std::string_view name);

// Changing this constant alone does not move the folder: resolve_documentation_root spells the
// same path out itself, once for the component check and once when it builds the folder path.
inline constexpr std::string_view kDocumentationRootRelativePath = "docs/documentation";

// Holds what describes a document but not its text, so the workspace and search results can carry
// many of these without the contents.
struct DocumentationDocumentSummary {
  std::string id;
  std::string title;
  std::string description;
  DocumentationCategory category = DocumentationCategory::kCoding;
  DocumentationStatus status = DocumentationStatus::kActive;
  std::vector<std::string> tags;
  std::string relative_path;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> features;
  std::vector<std::string> application_sections;
  std::vector<std::string> source_paths;
  std::vector<std::string> source_sessions;
  std::vector<std::string> branches;
  std::vector<std::string> commits;
  std::vector<std::string> related_docs;
  std::optional<std::string> archived_from;
  std::string revision;
};

// Inherits rather than holds a summary, so a document can be passed wherever a summary reference
// is taken. Copying one into a summary by value drops the content, and designated initialisers
// cannot name the inherited members.
struct DocumentationDocument : DocumentationDocumentSummary {
  std::string content;
};

// Archived documents are missing from the count, so the counts can add up to less than the number
// of documents. Three coding documents with one archived give coding 2 and each of the other four
// categories 0.
struct DocumentationCategorySummary {
  DocumentationCategory id = DocumentationCategory::kCoding;
  std::uint64_t count = 0;
};

// A default-constructed workspace reads as not initialised, not stale and without an index time,
// so code that builds one for an existing tree has to set `initialized` itself.
struct DocumentationWorkspace {
  bool initialized = false;
  std::string manifest_revision;
  std::vector<DocumentationDocumentSummary> documents;
  std::vector<DocumentationCategorySummary> categories;
  std::optional<std::string> indexed_at;
  bool stale = false;
  std::vector<std::string> warnings;
};

// The workspace of a tree without a documentation root directory.
[[nodiscard]] DocumentationWorkspace not_initialized_workspace();
// The five category summaries, counting the documents that are not archived.
[[nodiscard]] std::vector<DocumentationCategorySummary> count_categories(
    const std::vector<DocumentationDocumentSummary>& documents);
// Makes the same count over documents held elsewhere, so a caller with a selection of them need
// not copy the summaries. The pointers must stay valid for the duration of the call.
[[nodiscard]] std::vector<DocumentationCategorySummary> count_categories(
    const std::vector<const DocumentationDocumentSummary*>& documents);

struct DocumentationSearchResult {
  DocumentationDocumentSummary document;
  std::string excerpt;
  double score = 0;
};

struct DocumentationSearchPage {
  std::vector<DocumentationSearchResult> items;
  // Kept apart from `items` because a page may hold fewer results than were found; do not derive
  // one from the other.
  std::uint64_t total = 0;
};

struct DocumentationChangeSetResult {
  // Starts at 1, whereas the incoming change set starts at 0, so the two defaults are not
  // interchangeable.
  std::uint32_t schema_version = 1;
  std::string source_session_id;
  std::string summary;
  std::vector<DocumentationDocument> documents;
  DocumentationWorkspace workspace;
};

// Arguments.
struct DocumentationScope {
  std::string project_path;
  // Presence decides, not content. With projectPath "/p" and an empty workspaceRoot the base
  // directory is the empty string, not "/p". With "/p" and "/w" both are guard paths, and with
  // "/p" twice there is one.
  std::optional<std::string> workspace_root;
};
// `workspaceRoot` when present (even empty), else `projectPath`.
[[nodiscard]] std::string scope_base_directory(const DocumentationScope& scope);
// `projectPath`, then `workspaceRoot` when present and different.
[[nodiscard]] std::vector<std::string> scope_guard_paths(const DocumentationScope& scope);

// Has no id, status, revision or timestamps, so a caller cannot choose them through a draft.
struct DocumentationDocumentDraft {
  std::string title;
  std::string description;
  DocumentationCategory category = DocumentationCategory::kCoding;
  std::vector<std::string> tags;
  std::string content;
  std::optional<std::string> relative_path;
};

// Has no category, status, relative path or content, so an update of this kind cannot express a
// move or a new text.
struct DocumentationMetadataUpdate {
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> features;
  std::vector<std::string> application_sections;
  std::vector<std::string> source_paths;
  std::vector<std::string> related_docs;
  std::vector<std::string> branches;
  std::vector<std::string> commits;
};

struct DocumentationSearchFilters {
  std::vector<DocumentationCategory> categories;
  std::vector<DocumentationStatus> statuses;
  std::vector<std::string> tags;
};

enum class DocumentationChangeOperation { kCreate, kUpdate };

// One record serves both operations. The optional members let an absent id, revision or path be
// told from an empty string. The lists are plain vectors, so a list left unset looks the same as
// an empty one.
struct DocumentationChange {
  DocumentationChangeOperation operation = DocumentationChangeOperation::kCreate;
  DocumentationCategory category = DocumentationCategory::kCoding;
  std::optional<std::string> document_id;
  std::optional<std::string> expected_revision;
  std::optional<std::string> relative_path;
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> features;
  std::vector<std::string> application_sections;
  std::vector<std::string> source_paths;
  std::vector<std::string> related_docs;
  std::string content;
};

struct DocumentationChangeSet {
  // A change set built in code holds 0 until the caller sets a version.
  std::uint32_t schema_version = 0;
  std::string source_session_id;
  std::string summary;
  std::vector<DocumentationChange> changes;
};

}  // namespace qz::documentation

namespace qz::json {

// Specialisations must be visible before the first use that would instantiate the template, so
// they belong in this header beside the types and not in a source file.
template <>
struct EnumTraits<documentation::DocumentationCategory> {
  using C = documentation::DocumentationCategory;
  // These spellings are the JSON form and also the folder names, so changing "end-user" would
  // affect stored documents as well as callers.
  static constexpr auto names = std::to_array<EnumName<C>>({{C::kDeployment, "deployment"},
                                                            {C::kOperations, "operations"},
                                                            {C::kConfiguration, "configuration"},
                                                            {C::kCoding, "coding"},
                                                            {C::kEndUser, "end-user"}});
};
template <>
struct EnumTraits<documentation::DocumentationStatus> {
  using S = documentation::DocumentationStatus;
  static constexpr auto names = std::to_array<EnumName<S>>(
      {{S::kDraft, "draft"}, {S::kActive, "active"}, {S::kDeprecated, "deprecated"}, {S::kArchived, "archived"}});
};
template <>
struct EnumTraits<documentation::DocumentationChangeOperation> {
  using O = documentation::DocumentationChangeOperation;
  static constexpr auto names = std::to_array<EnumName<O>>({{O::kCreate, "create"}, {O::kUpdate, "update"}});
};

template <>
struct RecordTraits<documentation::DocumentationScope> {
  using R = documentation::DocumentationScope;
  static constexpr std::string_view name = "DocumentationScope";
  // Each entry pairs a JSON key with a member. The member can be renamed freely, but the key is
  // what callers send.
  static constexpr auto fields =
      std::make_tuple(field("projectPath", &R::project_path), field("workspaceRoot", &R::workspace_root).with_default());
};
// The array form must reach `category`.
template <>
struct RecordTraits<documentation::DocumentationDocumentDraft> {
  using R = documentation::DocumentationDocumentDraft;
  static constexpr std::string_view name = "DocumentationDocumentDraft";
  // Order matters because the record also has an array form. `category` is third, so an array
  // needs a title and a description before it: ["T", "D", "coding"] reaches it, ["T", "D"] does
  // not.
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title), field("description", &R::description).with_default(),
      field("category", &R::category), field("tags", &R::tags).with_default(),
      field("content", &R::content).with_default(), field("relativePath", &R::relative_path).with_default());
};
template <>
struct RecordTraits<documentation::DocumentationMetadataUpdate> {
  using R = documentation::DocumentationMetadataUpdate;
  static constexpr std::string_view name = "DocumentationMetadataUpdate";
  // `title` is the one field here not marked with_default().
  static constexpr auto fields = std::make_tuple(
      field("title", &R::title), field("description", &R::description).with_default(),
      field("tags", &R::tags).with_default(), field("features", &R::features).with_default(),
      field("applicationSections", &R::application_sections).with_default(),
      field("sourcePaths", &R::source_paths).with_default(), field("relatedDocs", &R::related_docs).with_default(),
      field("branches", &R::branches).with_default(), field("commits", &R::commits).with_default());
};
template <>
struct RecordTraits<documentation::DocumentationSearchFilters> {
  using R = documentation::DocumentationSearchFilters;
  static constexpr std::string_view name = "DocumentationSearchFilters";
  static constexpr auto fields =
      std::make_tuple(field("categories", &R::categories).with_default(),
                      field("statuses", &R::statuses).with_default(), field("tags", &R::tags).with_default());
};
template <>
struct RecordTraits<documentation::DocumentationChange> {
  using R = documentation::DocumentationChange;
  static constexpr std::string_view name = "DocumentationChange";
  // `relativePath` is not marked with_default() here, although it is in the draft's table, so
  // entries should not be copied between the two tables unchecked.
  static constexpr auto fields = std::make_tuple(
      field("operation", &R::operation), field("category", &R::category), field("documentId", &R::document_id),
      field("expectedRevision", &R::expected_revision), field("relativePath", &R::relative_path),
      field("title", &R::title), field("description", &R::description).with_default(),
      field("tags", &R::tags).with_default(), field("features", &R::features).with_default(),
      field("applicationSections", &R::application_sections).with_default(),
      field("sourcePaths", &R::source_paths).with_default(), field("relatedDocs", &R::related_docs).with_default(),
      field("content", &R::content).with_default());
};
template <>
struct RecordTraits<documentation::DocumentationChangeSet> {
  using R = documentation::DocumentationChangeSet;
  static constexpr std::string_view name = "DocumentationChangeSet";
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &R::schema_version), field("sourceSessionId", &R::source_session_id),
                      field("summary", &R::summary).with_default(), field("changes", &R::changes));
};

// Output records: written only, in their fixed key order.
template <>
struct Codec<documentation::DocumentationDocument> {
  static void write(Writer& w, const documentation::DocumentationDocument& document);
  static Result<documentation::DocumentationDocument, JsonError> decode(const Value& value);
};
template <>
struct Codec<documentation::DocumentationWorkspace> {
  static void write(Writer& w, const documentation::DocumentationWorkspace& workspace);
  static Result<documentation::DocumentationWorkspace, JsonError> decode(const Value& value);
};
template <>
struct Codec<documentation::DocumentationSearchPage> {
  static void write(Writer& w, const documentation::DocumentationSearchPage& page);
  static Result<documentation::DocumentationSearchPage, JsonError> decode(const Value& value);
};
template <>
struct Codec<documentation::DocumentationChangeSetResult> {
  // The result holds documents with their content, while the workspace inside it lists summaries
  // only.
  static void write(Writer& w, const documentation::DocumentationChangeSetResult& result);
  static Result<documentation::DocumentationChangeSetResult, JsonError> decode(const Value& value);
};

}  // namespace qz::json

namespace qz::documentation {
// The summary object alone (also the elements of `docu.json`).
void write_document_summary(json::Writer& w, const DocumentationDocumentSummary& summary);
void write_category_summaries(json::Writer& w, const std::vector<DocumentationCategorySummary>& categories);
}  // namespace qz::documentation

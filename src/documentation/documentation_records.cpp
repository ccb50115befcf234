/*
 * Gives the documentation records their JSON form and holds the small rules around them: the words
 * for categories and statuses, the per-category counts and the paths a scope stands for.
 * Summaries, documents and workspaces each have one writing routine that the outputs share, so a
 * field added there appears wherever that record is written. The records travel outwards only: the
 * codecs here write, and their decode fails.
 */
#include "documentation/documentation_records.hpp"

namespace qz::documentation {
namespace {

void write_strings(json::Writer& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& value : values) w.string(value);
  w.end_array();
}

// Writes members without opening or closing the object, so write_document can add the content to
// the same one. The catalogue's revision is computed over these bytes, so reordering or adding a
// member affects it.
void write_summary_fields(json::Writer& w, const DocumentationDocumentSummary& s) {
  w.key("id");
  w.string(s.id);
  w.key("title");
  w.string(s.title);
  w.key("description");
  w.string(s.description);
  w.key("category");
  w.string(category_name(s.category));
  w.key("status");
  w.string(status_name(s.status));
  w.key("tags");
  write_strings(w, s.tags);
  w.key("relativePath");
  w.string(s.relative_path);
  w.key("createdAt");
  w.string(s.created_at);
  w.key("updatedAt");
  w.string(s.updated_at);
  w.key("features");
  write_strings(w, s.features);
  w.key("applicationSections");
  write_strings(w, s.application_sections);
  w.key("sourcePaths");
  write_strings(w, s.source_paths);
  w.key("sourceSessions");
  write_strings(w, s.source_sessions);
  w.key("branches");
  write_strings(w, s.branches);
  w.key("commits");
  write_strings(w, s.commits);
  w.key("relatedDocs");
  write_strings(w, s.related_docs);
  // Left out when absent, unlike indexedAt in write_workspace, which becomes null.
  if (s.archived_from) {
    w.key("archivedFrom");
    w.string(*s.archived_from);
  }
  w.key("revision");
  w.string(s.revision);
}

void write_document(json::Writer& w, const DocumentationDocument& document) {
  w.begin_object();
  write_summary_fields(w, document);
  w.key("content");
  w.string(document.content);
  w.end_object();
}

// Documents appear as summaries, without content. indexedAt is present either way, as a time or
// null, while warnings is left out when the list is empty; a reader has to allow for both.
void write_workspace(json::Writer& w, const DocumentationWorkspace& workspace) {
  w.begin_object();
  w.key("initialized");
  w.boolean(workspace.initialized);
  w.key("rootRelativePath");
  w.string(kDocumentationRootRelativePath);
  w.key("manifestRevision");
  w.string(workspace.manifest_revision);
  w.key("documents");
  w.begin_array();
  for (const auto& summary : workspace.documents) write_document_summary(w, summary);
  w.end_array();
  w.key("categories");
  write_category_summaries(w, workspace.categories);
  w.key("indexedAt");
  if (workspace.indexed_at) {
    w.string(*workspace.indexed_at);
  } else {
    w.null();
  }
  w.key("stale");
  w.boolean(workspace.stale);
  if (!workspace.warnings.empty()) {
    w.key("warnings");
    write_strings(w, workspace.warnings);
  }
  w.end_object();
}

// Each codec has a decode, and these types answer it with an error naming the record, whatever the
// input.
json::JsonError written_only(std::string_view record) {
  return json::JsonError::data(std::string(record) + " is written, never read");
}

}  // namespace

// These words name the category folders, appear as ids in the JSON and are what category_from_name
// matches. Changing one gives new folders and ids, and the old word no longer parses. A value
// outside the enumeration falls back to coding.
std::string_view category_name(DocumentationCategory category) {
  switch (category) {
    case DocumentationCategory::kDeployment: return "deployment";
    case DocumentationCategory::kOperations: return "operations";
    case DocumentationCategory::kConfiguration: return "configuration";
    case DocumentationCategory::kCoding: return "coding";
    case DocumentationCategory::kEndUser: return "end-user";
  }
  return "coding";
}

// Display text that nothing here parses back, so it can change without touching folders or ids. It
// is written into the catalogue, though, and so affects the manifest revision.
std::string_view category_label(DocumentationCategory category) {
  switch (category) {
    case DocumentationCategory::kDeployment: return "Deployment";
    case DocumentationCategory::kOperations: return "Operations";
    case DocumentationCategory::kConfiguration: return "Configuration";
    case DocumentationCategory::kCoding: return "Coding";
    case DocumentationCategory::kEndUser: return "End user";
  }
  return "Coding";
}

std::string_view status_name(DocumentationStatus status) {
  switch (status) {
    case DocumentationStatus::kDraft: return "draft";
    case DocumentationStatus::kActive: return "active";
    case DocumentationStatus::kDeprecated: return "deprecated";
    case DocumentationStatus::kArchived: return "archived";
  }
  return "active";
}

// Compares through category_name, so the two directions cannot drift apart. The match is exact:
// "Coding" or "end user" gives no value.
std::optional<DocumentationCategory> category_from_name(std::string_view name) {
  for (const auto category : kAllCategories) {
    if (category_name(category) == name) return category;
  }
  return std::nullopt;
}

std::optional<DocumentationStatus> status_from_name(std::string_view name) {
  // Listed by hand, so a new status has to be added here as well as in status_name, or its word is
  // not recognised.
  for (const auto status : {DocumentationStatus::kDraft, DocumentationStatus::kActive,
                            DocumentationStatus::kDeprecated, DocumentationStatus::kArchived}) {
    if (status_name(status) == name) return status;
  }
  return std::nullopt;
}

DocumentationWorkspace not_initialized_workspace() {
  DocumentationWorkspace workspace;
  // The typed empty vector picks one overload; bare braces would fit both. The result lists each
  // category with count 0, not an empty list.
  workspace.categories = count_categories(std::vector<DocumentationDocumentSummary>{});
  return workspace;
}

std::vector<DocumentationCategorySummary> count_categories(
    const std::vector<DocumentationDocumentSummary>& documents) {
  std::vector<const DocumentationDocumentSummary*> listed;
  listed.reserve(documents.size());
  for (const auto& document : documents) listed.push_back(&document);
  return count_categories(listed);
}

// One entry per category in the order of kAllCategories, zero counts included. Archived documents
// are skipped even though the list may hold them: two coding documents, one of them archived, give
// coding a count of 1.
std::vector<DocumentationCategorySummary> count_categories(
    const std::vector<const DocumentationDocumentSummary*>& documents) {
  std::vector<DocumentationCategorySummary> categories;
  for (const auto category : kAllCategories) {
    DocumentationCategorySummary summary{category, 0};
    for (const auto* document : documents) {
      if (document->category == category && document->status != DocumentationStatus::kArchived) ++summary.count;
    }
    categories.push_back(summary);
  }
  return categories;
}

// The workspace root wins when it is set; otherwise the project path stands in.
std::string scope_base_directory(const DocumentationScope& scope) {
  return scope.workspace_root.value_or(scope.project_path);
}

// The paths are compared as plain text, project first: with project /p, a workspace root of /p
// gives one path and /p/w gives two.
std::vector<std::string> scope_guard_paths(const DocumentationScope& scope) {
  std::vector<std::string> paths{scope.project_path};
  if (scope.workspace_root && *scope.workspace_root != scope.project_path) paths.push_back(*scope.workspace_root);
  return paths;
}

void write_document_summary(json::Writer& w, const DocumentationDocumentSummary& summary) {
  w.begin_object();
  write_summary_fields(w, summary);
  w.end_object();
}

void write_category_summaries(json::Writer& w, const std::vector<DocumentationCategorySummary>& categories) {
  w.begin_array();
  for (const auto& category : categories) {
    w.begin_object();
    w.key("id");
    w.string(category_name(category.id));
    w.key("label");
    w.string(category_label(category.id));
    w.key("count");
    w.integer(category.count);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qz::documentation

namespace qz::json {

using namespace documentation;

void Codec<DocumentationDocument>::write(Writer& w, const DocumentationDocument& document) {
  write_document(w, document);
}
Result<DocumentationDocument, JsonError> Codec<DocumentationDocument>::decode(const Value&) {
  return fail(written_only("DocumentationDocument"));
}

void Codec<DocumentationWorkspace>::write(Writer& w, const DocumentationWorkspace& workspace) {
  write_workspace(w, workspace);
}
Result<DocumentationWorkspace, JsonError> Codec<DocumentationWorkspace>::decode(const Value&) {
  return fail(written_only("DocumentationWorkspace"));
}

// Items carry the summary, an excerpt and the score, not the content. total is taken from the page
// as given and not counted from items, so the two can differ.
void Codec<DocumentationSearchPage>::write(Writer& w, const DocumentationSearchPage& page) {
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& item : page.items) {
    w.begin_object();
    w.key("document");
    write_document_summary(w, item.document);
    w.key("excerpt");
    w.string(item.excerpt);
    w.key("score");
    w.number(item.score);
    w.end_object();
  }
  w.end_array();
  w.key("total");
  w.integer(page.total);
  w.end_object();
}
Result<DocumentationSearchPage, JsonError> Codec<DocumentationSearchPage>::decode(const Value&) {
  return fail(written_only("DocumentationSearchPage"));
}

// The documents come with their content, whereas the workspace in the same object lists summaries,
// so a document present in both has its content written once.
void Codec<DocumentationChangeSetResult>::write(Writer& w, const DocumentationChangeSetResult& result) {
  w.begin_object();
  w.key("schemaVersion");
  w.integer(result.schema_version);
  w.key("sourceSessionId");
  w.string(result.source_session_id);
  w.key("summary");
  w.string(result.summary);
  w.key("documents");
  w.begin_array();
  for (const auto& document : result.documents) write_document(w, document);
  w.end_array();
  w.key("workspace");
  write_workspace(w, result.workspace);
  w.end_object();
}
Result<DocumentationChangeSetResult, JsonError> Codec<DocumentationChangeSetResult>::decode(const Value&) {
  return fail(written_only("DocumentationChangeSetResult"));
}

}  // namespace qz::json

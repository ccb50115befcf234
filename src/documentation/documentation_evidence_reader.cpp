/*
 * Turns a workspace's documentation folder into the record the project context reads. The root is
 * resolved, the folder scanned, and each scanned document moved field by field into the evidence
 * type, with the scan's warnings passed along. No folder gives an empty tree, while a failing scan
 * gives an error text.
 */
#include "documentation/documentation_evidence_reader.hpp"

#include "documentation/documentation_root.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {

namespace {

// Taken by value so that its strings and lists can be moved out; category and status become words.
project_context::ProjectDocument evidence_document(DocumentationDocument document) {
  project_context::ProjectDocument out;
  out.id = std::move(document.id);
  out.title = std::move(document.title);
  out.description = std::move(document.description);
  out.category = std::string(category_name(document.category));
  out.status = std::string(status_name(document.status));
  out.relative_path = std::move(document.relative_path);
  out.updated_at = std::move(document.updated_at);
  out.source_paths = std::move(document.source_paths);
  out.commits = std::move(document.commits);
  out.revision = std::move(document.revision);
  out.content = std::move(document.content);
  return out;
}

}  // namespace

Result<project_context::ProjectDocumentTree, std::string> read_documentation_evidence(
    const std::filesystem::path& workspace) {
  project_context::ProjectDocumentTree tree;
  // A workspace whose documentation folder is refused or missing has no documents.
  auto root = documentation::resolve_documentation_root(workspace.string(), false);
  if (!root.has_value()) return tree;
  std::error_code error;
  // The error_code overload answers false for a missing folder or a failed lookup instead of
  // throwing, so both end as an empty tree.
  if (!std::filesystem::is_directory(root->folder, error)) return tree;
  auto scanned = scan_documentation_tree(root->folder);
  if (!scanned.has_value()) return fail(scanned.error().message());
  for (auto& document : scanned->documents) tree.documents.push_back(evidence_document(std::move(document)));
  tree.warnings = std::move(scanned->warnings);
  return tree;
}

}  // namespace qz::documentation

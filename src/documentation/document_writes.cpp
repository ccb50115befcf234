// Create, save and metadata update: the operations that write one file in
// place.

#include <sys/stat.h>

#include <set>

#include "core/white_space.hpp"
#include "documentation/document_operations.hpp"
#include "documentation/documentation_index.hpp"
#include "documentation/field_rules.hpp"
#include "documentation/file_primitives.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {
namespace {

// Anything found at the path counts, a folder as well as a file.
bool target_taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

DocResult<DocumentationDocument> create_document(const documentation::DocumentationRoot& root,
                                                 const DocumentationDocumentDraft& draft) {
  // Comes before the draft is checked, so a draft refused below still leaves an initialised root
  // behind.
  QZ_TRY_VOID(initialize_documentation_root(root));
  QZ_TRY_VOID(validate_title(draft.title));
  QZ_TRY_VOID(validate_description(draft.description));
  QZ_TRY_VOID(validate_string_list("tags", draft.tags));
  // Made before the path, because the path allocation takes the id as well as the title.
  const std::string id = new_document_id();
  std::string relative;
  if (draft.relative_path) {
    // The path used from here on is the one the check returns, not the draft's own text.
    QZ_TRY(relative, validate_category_placement(*draft.relative_path, draft.category));
  } else {
    QZ_TRY(relative, allocate_document_path(root, draft.category, draft.title, id));
  }
  QZ_TRY(auto target, prepare_document_target(root, relative));
  // Covers both branches above, the allocated path as well as the one from the draft.
  if (target_taken(target)) {
    return fail(DocumentationError::invalid_path(portable_document_path(relative) + " already exists"));
  }
  // Read once, so that `created_at` and `updated_at` of a new document are equal.
  const std::string now = now_rfc3339_utc();
  // Asked for only after the draft and its path have passed, and for the workspace rather than the
  // documentation folder.
  const GitState git = capture_git_state(root.workspace);

  FrontmatterDisk f;
  f.id = id;
  f.title = std::string(trim_white_space(draft.title));
  f.description = std::string(trim_white_space(draft.description));
  f.category = draft.category;
  f.status = DocumentationStatus::kActive;
  f.tags = normalize_string_list(draft.tags);
  f.created_at = now;
  f.updated_at = now;
  // Branch and commit are each optional; a missing one leaves its list empty and does not fail the
  // creation.
  if (git.branch) f.branches.push_back(*git.branch);
  if (git.commit) f.commits.push_back(*git.commit);
  // No expected revision, as there is no earlier file to compare with; the save and the metadata
  // update pass theirs here.
  return write_document(root, relative, f, draft.content, std::nullopt);
}

// Replaces the body and keeps the front matter read from the file, apart from `updated_at` and the
// recorded git state. The result carries the new revision, which the caller needs for its next
// change.
DocResult<DocumentationDocument> save_document_content(const documentation::DocumentationRoot& root,
                                                       std::string_view document_id, std::string_view content,
                                                       std::string_view expected_revision) {
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  QZ_TRY_VOID(validate_document_placement(document.relative_path));
  FrontmatterDisk f = frontmatter_of(document);
  f.updated_at = now_rfc3339_utc();
  record_git_state(f, root.workspace);
  return write_document(root, document.relative_path, f, content, std::string(expected_revision));
}

// Replaces the editable fields as a whole and does not merge: an empty tag list in the update
// clears the tags. Fields the update does not set, such as category and status, come from the
// loaded document, and so does the body.
DocResult<DocumentationDocument> update_document_metadata(const documentation::DocumentationRoot& root,
                                                          std::string_view document_id,
                                                          const DocumentationMetadataUpdate& update,
                                                          std::string_view expected_revision) {
  // The checks that need no file run first, so a malformed update fails before the tree is read.
  QZ_TRY_VOID(validate_title(update.title));
  QZ_TRY_VOID(validate_description(update.description));
  QZ_TRY_VOID(validate_string_list("tags", update.tags));
  QZ_TRY_VOID(validate_string_list("features", update.features));
  QZ_TRY_VOID(validate_string_list("applicationSections", update.application_sections));
  QZ_TRY_VOID(validate_source_paths(update.source_paths));
  QZ_TRY_VOID(validate_string_list("relatedDocs", update.related_docs));
  QZ_TRY_VOID(validate_string_list("branches", update.branches));
  QZ_TRY_VOID(validate_string_list("commits", update.commits));
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  // Normalised before the checks below, so that the ids checked are exactly the ids stored.
  const std::vector<std::string> related = normalize_string_list(update.related_docs);
  QZ_TRY(auto scanned, scan_documentation_tree(root.folder));
  std::set<std::string> existing;
  // The ids are taken whatever the status, so a scanned document that is archived can still be
  // named as related.
  for (const auto& other : scanned.documents) existing.insert(other.id);
  for (const auto& id : related) {
    QZ_TRY_VOID(validate_document_id(id));
    // Needs its own check, since the document's own id is in the scanned set and would pass the
    // test for existence.
    if (id == document_id) return fail(DocumentationError::invalid_document("a document cannot relate to itself"));
    if (!existing.contains(id)) {
      return fail(DocumentationError::invalid_document("related document " + id + " does not exist"));
    }
  }
  QZ_TRY_VOID(validate_document_placement(document.relative_path));
  FrontmatterDisk f = frontmatter_of(document);
  f.title = std::string(trim_white_space(update.title));
  f.description = std::string(trim_white_space(update.description));
  f.tags = normalize_string_list(update.tags);
  f.features = normalize_string_list(update.features);
  f.application_sections = normalize_string_list(update.application_sections);
  f.source_paths = normalize_string_list(update.source_paths);
  f.related_docs = related;
  f.branches = normalize_string_list(update.branches);
  f.commits = normalize_string_list(update.commits);
  f.updated_at = now_rfc3339_utc();
  // Has to follow the assignments to `branches` and `commits`; run earlier, what it records there
  // would be overwritten by the lists of the update.
  record_git_state(f, root.workspace);
  return write_document(root, document.relative_path, f, document.content, std::string(expected_revision));
}

}  // namespace qz::documentation

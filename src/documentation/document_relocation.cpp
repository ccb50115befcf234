// Move, archive, restore and delete: the operations that give a document
// another file, or none.

#include <sys/stat.h>

#include "documentation/document_operations.hpp"
#include "documentation/field_rules.hpp"
#include "documentation/file_primitives.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {
namespace {

// Prepares `relative` as a new file's place; something already there fails.
DocResult<void> prepare_free_target(const documentation::DocumentationRoot& root, std::string_view relative) {
  // Must run before the look at the disk, because the check uses the path it hands back; a refused
  // path ends here.
  QZ_TRY(auto target, prepare_document_target(root, relative));
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    return fail(DocumentationError::invalid_path(portable_document_path(relative) + " already exists"));
  }
  return {};
}

// Writes the document at `new_relative` and removes its old file.
DocResult<DocumentationDocument> relocate(const documentation::DocumentationRoot& root,
                                          const DocumentationDocument& old, std::string_view new_relative,
                                          const FrontmatterDisk& front_matter, std::string_view expected_revision) {
  // No earlier revision is given, since this is a new file with nothing to compare against. The
  // body is the old document's, carried over unchanged; only the front matter was altered by the
  // caller.
  QZ_TRY(auto written, write_document(root, new_relative, front_matter, old.content, std::nullopt));
  // Runs only after the new file is written, so a failed write leaves the old file as the
  // document's one copy. Both revisions go along: the caller's belongs to the old file, the one
  // just written to the new file.
  QZ_TRY_VOID(remove_with_rollback(root, old.relative_path, new_relative, expected_revision, written.revision));
  return written;
}

}  // namespace

// Finds the document by id, so the caller never names the current path. Of the front matter only
// `updated_at` changes; category, status and the rest stay.
DocResult<DocumentationDocument> move_document(const documentation::DocumentationRoot& root,
                                               std::string_view document_id, std::string_view new_relative_path,
                                               std::string_view expected_revision) {
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  if (document.status == DocumentationStatus::kArchived) {
    return fail(DocumentationError::invalid_document("archived documents must be restored before moving"));
  }
  // The category is the document's own, so a move cannot be used to change it; the new path has to
  // fit the category already recorded.
  QZ_TRY_VOID(validate_category_placement(new_relative_path, document.category));
  QZ_TRY_VOID(validate_document_placement(document.relative_path));
  // Moving a document to where it already is succeeds without a write, so its revision and
  // `updated_at` stay. Without this return the free-target check would meet the document's own
  // file and fail.
  if (path_pieces(document.relative_path) == path_pieces(new_relative_path)) return document;
  QZ_TRY_VOID(prepare_free_target(root, new_relative_path));
  FrontmatterDisk f = frontmatter_of(document);
  f.updated_at = now_rfc3339_utc();
  return relocate(root, document, new_relative_path, f, expected_revision);
}

DocResult<DocumentationDocument> archive_document(const documentation::DocumentationRoot& root,
                                                  std::string_view document_id, std::string_view expected_revision) {
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  // Archiving twice is harmless: the second call returns the document as it is. The revision check
  // comes first, so a stale revision fails even then.
  if (document.status == DocumentationStatus::kArchived) return document;
  // The current path is about to be recorded as the way back, and restore makes the same category
  // check on it; a misplaced document is refused here rather than at its restore.
  QZ_TRY_VOID(validate_category_placement(document.relative_path, document.category));
  // The whole relative path is kept below the archive folder: guides/setup.md becomes
  // archive/guides/setup.md.
  const std::string target = "archive/" + document.relative_path;
  QZ_TRY_VOID(prepare_free_target(root, target));
  FrontmatterDisk f = frontmatter_of(document);
  f.status = DocumentationStatus::kArchived;
  // Restore takes its target from this field alone, so it has to be set before the archived file
  // is written.
  f.archived_from = portable_document_path(document.relative_path);
  f.updated_at = now_rfc3339_utc();
  return relocate(root, document, target, f, expected_revision);
}

DocResult<DocumentationDocument> restore_document(const documentation::DocumentationRoot& root,
                                                  std::string_view document_id, std::string_view expected_revision) {
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  if (document.status != DocumentationStatus::kArchived) {
    return fail(DocumentationError::invalid_document("only archived documents can be restored"));
  }
  // The old path is not worked out by cutting "archive/" off the present one, so without the
  // recorded field there is no target to restore to.
  if (!document.archived_from) {
    return fail(DocumentationError::invalid_document("archived document is missing archived_from"));
  }
  const std::string target = *document.archived_from;
  // The target comes from the document's own front matter and is checked like a path given by a
  // caller.
  QZ_TRY_VOID(validate_category_placement(target, document.category));
  // Another document may have taken the old path since the archiving; the restore then fails and
  // the archived file stays.
  QZ_TRY_VOID(prepare_free_target(root, target));
  QZ_TRY_VOID(validate_document_placement(document.relative_path));
  FrontmatterDisk f = frontmatter_of(document);
  f.status = DocumentationStatus::kActive;
  // An active document carries no way back; the next archiving records the path it has then.
  f.archived_from.reset();
  f.updated_at = now_rfc3339_utc();
  return relocate(root, document, target, f, expected_revision);
}

DocResult<void> delete_document(const documentation::DocumentationRoot& root, std::string_view document_id,
                                std::string_view expected_revision, bool permanent) {
  if (!permanent) return fail(DocumentationError::invalid_document("permanent confirmation is required"));
  QZ_TRY(auto document, load_document_by_id(root.folder, document_id));
  QZ_TRY_VOID(check_expected_revision(document, expected_revision));
  if (document.status != DocumentationStatus::kArchived) {
    return fail(DocumentationError::invalid_document("archive the document before permanent deletion"));
  }
  QZ_TRY_VOID(validate_document_placement(document.relative_path));
  // Both status and place must agree, as a file can say it is archived and lie elsewhere. Only the
  // first piece counts: archive/guides/a.md passes, guides/archive/a.md does not.
  if (path_pieces(document.relative_path).front() != "archive") {
    return fail(DocumentationError::invalid_document("permanent deletion is restricted to files inside archive/"));
  }
  return delete_checked_document(root, document.relative_path, expected_revision);
}

}  // namespace qz::documentation

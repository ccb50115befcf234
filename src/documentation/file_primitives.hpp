#pragma once
// How every documentation operation reaches the disk: the atomic replacing
// write and the atomic create that never replaces, the preparation of a
// target path inside the root, a free file name for a new document, loading
// by id, revision-guarded writes and removals with their undo, the git
// branch and commit, and the current time. Synchronous and blocking; the
// mutating commands call them holding the documentation mutation lock.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"
#include "documentation/documentation_root.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {

// For the generated files beside the documents: the target's folder made
// and opened by its path, then `replace_file_at` (beneath_workspace.hpp).
DocResult<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

// The documentation folder joined with `relative`, its parent folders
// created beneath the workspace and checked to lie inside the root, no link
// among the components.
DocResult<std::filesystem::path> prepare_document_target(const documentation::DocumentationRoot& root,
                                                         std::string_view relative);
// "{category}/{slug}-{key}.md", or with "-{n}" for n from 2 to 10000.
DocResult<std::string> allocate_document_path(const documentation::DocumentationRoot& root,
                                              DocumentationCategory category, std::string_view title,
                                              std::string_view document_id);
[[nodiscard]] std::string document_slug(std::string_view title);
[[nodiscard]] std::string document_file_key(std::string_view document_id);

DocResult<DocumentationDocument> load_document_by_id(const std::filesystem::path& root, std::string_view id);
// The position of the document with `id` in a scan; NotFound as above.
DocResult<std::size_t> find_scanned_document(const SharedScanResult& scanned, std::string_view id);
DocResult<void> check_expected_revision(const DocumentationDocument& document, std::string_view expected);

// The single-document operations below check the path first (for their
// messages) and then reach the file beneath the workspace root.

// Renders, then replaces the file (an expected revision given, checked
// against the bytes on disk) or creates it (never replacing). The document
// as parsed back from the written text.
DocResult<DocumentationDocument> write_document(const documentation::DocumentationRoot& root, std::string_view relative,
                                                const FrontmatterDisk& front_matter, std::string_view body,
                                                const std::optional<std::string>& expected_revision);
// Removes the document file when it still carries `expected_revision`.
DocResult<void> delete_checked_document(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view expected_revision);
// After a new copy was created at `new_relative`: removes the old file when
// it still carries `old_expected`; otherwise removes the new copy again
// (when it still carries `new_revision`) and fails.
DocResult<void> remove_with_rollback(const documentation::DocumentationRoot& root, std::string_view old_relative,
                                     std::string_view new_relative, std::string_view old_expected,
                                     std::string_view new_revision);
[[nodiscard]] DocumentationError attach_rollback_notes(DocumentationError error, const std::vector<std::string>& notes);
DocResult<std::string> read_document_bytes(const documentation::DocumentationRoot& root, std::string_view relative);

struct AppliedChangeSnapshot {
  std::string relative_path;
  std::optional<std::string> prior_bytes;
};
struct AppliedChange {
  std::size_t snapshot = 0;
  std::string written_revision;
};
DocResult<void> undo_applied_change(const documentation::DocumentationRoot& root, std::string_view relative,
                                    std::string_view written_revision, const std::optional<std::string>& prior_bytes);
// Newest first; the notes of what could not be undone.
[[nodiscard]] std::vector<std::string> roll_back_applied_changes(const documentation::DocumentationRoot& root,
                                                                 const std::vector<AppliedChangeSnapshot>& snapshots,
                                                                 const std::vector<AppliedChange>& applied);

struct GitState {
  std::optional<std::string> branch;
  std::optional<std::string> commit;
};
// The branch (`--abbrev-ref HEAD`) and the commit (`HEAD`) from one
// `git rev-parse` under the git runner's limit; a failure or an expiry
// leaves both absent.
[[nodiscard]] GitState capture_git_state(const std::filesystem::path& workspace);
void record_git_state(FrontmatterDisk& front_matter, const std::filesystem::path& workspace);

// UTC, whole seconds (cut), "Z".
[[nodiscard]] std::string now_rfc3339_utc();
// "doc_" and 32 lower-case hexadecimal digits of a random version-4 UUID.
[[nodiscard]] std::string new_document_id();

}  // namespace qz::documentation

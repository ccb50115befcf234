/*
 * Provides the steps from which document operations are built: choosing an id, slug and free path,
 * writing or deleting a file against an expected revision, and undoing changes when a later step
 * fails. A revision is computed from the file's text, and replacing or undoing a document first
 * compares it with what is on disk, so an edit made in between ends in a conflict instead of being
 * lost. Paths pass the field rules and a link check before a target is used. Git details are
 * optional: when git cannot answer, the value is left out and the operation goes on.
 */
#include "documentation/file_primitives.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "documentation/beneath_workspace.hpp"
#include "documentation/documentation_internal.hpp"
#include "documentation/field_rules.hpp"
#include "documentation/interrupted_writes.hpp"
#include "documentation/tree_scan.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::documentation {
namespace {

using namespace internal;

DocumentationError io_errno(int error_number) { return DocumentationError::io(errno_text(error_number)); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Nothing when only white space is left.
std::optional<std::string> trimmed_text(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// git's answer as it printed it: a name that is not UTF-8 (git takes any
// bytes in a branch name) is no name to record, rather than one with its
// bytes replaced.
std::optional<std::string> git_capture(const std::filesystem::path& folder, std::vector<std::string> args) {
  auto run = git::run_contained_git({.folder = folder, .args = std::move(args)}, git::kGitReadLimit);
  // A run that could not be made and a non-zero exit both count as no answer, so a workspace
  // outside git is no error.
  if (!run || run->exit_code != 0 || !is_valid_utf8(run->out)) return std::nullopt;
  return trimmed_text(run->out);
}

// Saving repeatedly on the same branch and commit therefore does not lengthen the lists.
void append_unless_present(std::vector<std::string>& list, const std::optional<std::string>& value) {
  if (value && std::find(list.begin(), list.end(), *value) == list.end()) list.push_back(*value);
}

// 32-bit FNV-1a, with the multiplication wrapping modulo 2^32. Unlike std::hash its result is
// fixed, so the same id leads to the same file key in every run.
std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261U;
  for (const char c : bytes) {
    // The cast matters for bytes above 0x7F: where char is signed, 0xE9 would otherwise be widened
    // to 0xFFFFFFE9 and change the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619U;
  }
  return hash;
}

}  // namespace

// Missing parent folders are created first. The replacement is then given the open folder and a
// bare file name, not the full path, so it does not depend on the path being resolved again.
DocResult<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty() || !target.has_filename()) {
    return fail(DocumentationError::invalid_path("atomic write target has no parent"));
  }
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return fail(DocumentationError::io(error.message()));
  fs::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(io_errno(errno));
  // Noted before the replacement starts, so the folder is on record even when the write fails or
  // is cut short.
  note_documentation_folder_written(parent);
  return replace_file_at(folder.get(), target.filename().string(), bytes);
}

// Checks that a relative path may be written and returns its full path, with the parent folder in
// place. The file itself need not exist.
DocResult<std::filesystem::path> prepare_document_target(const documentation::DocumentationRoot& root,
                                                         std::string_view relative) {
  QZ_TRY_VOID(validate_relative_document_path(relative));
  const auto check_links = [&]() -> DocResult<void> {
    if (auto checked = documentation::check_documentation_components(root.folder, relative); !checked) {
      return fail(DocumentationError::from_message(std::move(checked).error()));
    }
    return {};
  };
  QZ_TRY_VOID(check_links());
  const std::filesystem::path target = root.folder / slash_joined(relative);
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return fail(DocumentationError::invalid_path("document has no parent directory"));
  QZ_TRY_VOID(open_document_folder(root, relative, true));
  // The links are checked a second time because the folders may have changed, or only come into
  // being, since the first check.
  QZ_TRY_VOID(check_links());
  std::error_code error;
  // canonical fails for a path that does not exist, so this has to come after the folder has been
  // opened.
  const std::filesystem::path canonical_parent = std::filesystem::canonical(parent, error);
  if (error) return fail(DocumentationError::io(error.message()));
  const std::filesystem::path canonical_root = std::filesystem::canonical(root.folder, error);
  if (error) return fail(DocumentationError::io(error.message()));
  // Both sides are resolved, since the root may itself be reached through a link and would then
  // not be a prefix of the resolved parent.
  if (!is_within(canonical_parent, canonical_root)) {
    return fail(DocumentationError::invalid_path("document parent escapes documentation root"));
  }
  return target;
}

// Each run of other characters becomes one hyphen, and none is put at the start: "API: Übersicht
// v2!" becomes "api-bersicht-v2", the last hyphen being trimmed.
std::string document_slug(std::string_view title) {
  std::string slug;
  std::size_t characters = 0;
  bool separator = false;
  const std::string lowered = to_full_unicode_lower(title);
  for (const char32_t c : decode_utf8(lowered)) {
    // Stops at 80 characters, hyphens included; as only ASCII is appended, that is also 80 bytes.
    if (characters > 79) break;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      slug += static_cast<char>(c);
      ++characters;
      separator = false;
    } else if (!slug.empty() && !separator) {
      slug += '-';
      ++characters;
      separator = true;
    }
  }
  while (slug.starts_with('-')) slug.erase(0, 1);
  while (slug.ends_with('-')) slug.pop_back();
  // A title without ASCII letters or digits leaves nothing, and the fixed word keeps the file name
  // from starting with a hyphen.
  return slug.empty() ? "documentation" : slug;
}

// Takes the first six hexadecimal digits after the "doc_" prefix and skips other characters:
// "doc_3F9a-12bc" gives "3f9a12". The prefix has to go first, because its own "d" and "c" are
// hexadecimal digits and would start every key.
std::string document_file_key(std::string_view document_id) {
  std::string_view rest = document_id;
  while (rest.starts_with("doc_")) rest.remove_prefix(4);
  std::string key;
  for (const char c : rest) {
    if (key.size() == 6) break;
    if (std::isxdigit(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (key.size() == 6) return key;
  // With too few digits, as in "doc_guide", the low 24 bits of the hash of the whole id are used,
  // padded with zeros to six digits.
  return fmt::format("{:06x}", fnv1a(document_id) & 0xFFFFFFU);
}

DocResult<std::string> allocate_document_path(const documentation::DocumentationRoot& root,
                                              DocumentationCategory category, std::string_view title,
                                              std::string_view document_id) {
  const std::string stem = document_slug(title) + "-" + document_file_key(document_id);
  // The first candidate has no number, then come "-2", "-3" and so on up to "-10000". An error in
  // preparing a candidate ends the search at once.
  for (int n = 1; n <= 10000; ++n) {
    const std::string name = n == 1 ? stem + ".md" : fmt::format("{}-{}.md", stem, n);
    const std::string relative = std::string(category_name(category)) + "/" + name;
    QZ_TRY(std::filesystem::path target, prepare_document_target(root, relative));
    if (!entry_exists(target)) return relative;
  }
  return fail(DocumentationError::invalid_path("could not allocate a unique filename for " + std::string(title)));
}

DocResult<DocumentationDocument> load_document_by_id(const std::filesystem::path& root, std::string_view id) {
  QZ_TRY_VOID(validate_document_id(id));
  QZ_TRY(auto scanned, scan_documentation_shared(root));
  QZ_TRY(std::size_t found, find_scanned_document(scanned, id));
  // Returns a copy, so the caller can change the document without touching the shared scan.
  return *scanned.documents[found];
}

// The result is an index into this scan's documents and means nothing for another scan. If two
// documents carry the same id, the first is found.
DocResult<std::size_t> find_scanned_document(const SharedScanResult& scanned, std::string_view id) {
  for (std::size_t i = 0; i < scanned.documents.size(); ++i) {
    if (scanned.documents[i]->id == id) return i;
  }
  return fail(DocumentationError::not_found(id));
}

DocResult<void> check_expected_revision(const DocumentationDocument& document, std::string_view expected) {
  // An empty expectation is a conflict too, so a caller cannot skip the check by leaving the
  // revision out.
  if (expected.empty() || expected != document.revision) {
    return fail(DocumentationError::conflict(expected, document.revision));
  }
  return {};
}

// With an expected revision the file must exist and still match it; without one the file is
// created.
DocResult<DocumentationDocument> write_document(const documentation::DocumentationRoot& root, std::string_view relative,
                                                const FrontmatterDisk& front_matter, std::string_view body,
                                                const std::optional<std::string>& expected_revision) {
  QZ_TRY(std::string text, render_document(front_matter, body));
  const std::string portable = portable_document_path(relative);
  if (expected_revision) {
    QZ_TRY_VOID(resolve_existing_document(root.folder, relative));
    // Reads the file again rather than relying on a revision from an earlier scan, which may be
    // out of date by now.
    QZ_TRY(std::string current, read_document_beneath(root, relative));
    const std::string found = document_revision(current);
    if (found != *expected_revision) return fail(DocumentationError::conflict(*expected_revision, found));
    QZ_TRY_VOID(replace_document_beneath(root, relative, text));
  } else {
    QZ_TRY_VOID(prepare_document_target(root, relative));
    QZ_TRY_VOID(create_document_beneath(root, relative, text));
  }
  // Parsed from the very text that was written, so the caller gets the document as a later read of
  // that text would give it.
  return parse_document(text, portable);
}

DocResult<void> delete_checked_document(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view expected_revision) {
  QZ_TRY_VOID(resolve_existing_document(root.folder, relative));
  return unlink_document_beneath(root, relative, expected_revision);
}

// The last step of a move, when the new file is already written. If the old one cannot be removed,
// the new one is taken away again so the document does not stay in two places. The error returned
// is the one from the old file, with a note when the new file stayed behind.
DocResult<void> remove_with_rollback(const documentation::DocumentationRoot& root, std::string_view old_relative,
                                     std::string_view new_relative, std::string_view old_expected,
                                     std::string_view new_revision) {
  auto removed = delete_checked_document(root, old_relative, old_expected);
  if (removed) return {};
  std::vector<std::string> notes;
  const std::string new_portable = portable_document_path(new_relative);
  if (auto undone = delete_checked_document(root, new_relative, new_revision);
      !undone && undone.error().kind() != DocumentationErrorKind::kNotFound) {
    notes.push_back(new_portable + " could not be removed: " + undone.error().message());
  }
  return fail(attach_rollback_notes(std::move(removed).error(), notes));
}

DocumentationError attach_rollback_notes(DocumentationError error, const std::vector<std::string>& notes) {
  // Without notes the error keeps its kind; it becomes a transaction error only when something
  // could not be undone.
  if (notes.empty()) return error;
  return DocumentationError::transaction(error.message(), notes);
}

DocResult<std::string> read_document_bytes(const documentation::DocumentationRoot& root, std::string_view relative) {
  QZ_TRY_VOID(resolve_existing_document(root.folder, relative));
  return read_document_beneath(root, relative);
}

// Puts one file back to its state before the change. No prior bytes means the change created the
// file, so undoing it removes the file.
DocResult<void> undo_applied_change(const documentation::DocumentationRoot& root, std::string_view relative,
                                    std::string_view written_revision, const std::optional<std::string>& prior_bytes) {
  auto bytes = read_document_bytes(root, relative);
  if (!bytes) {
    // A created file that has vanished is already undone, but a missing file that had earlier
    // content is reported.
    if (bytes.error().kind() == DocumentationErrorKind::kNotFound && !prior_bytes) return {};
    return fail(std::move(bytes).error());
  }
  const std::string found = document_revision(*bytes);
  // Content that differs from what the change wrote belongs to someone else's later edit and is
  // left alone.
  if (found != written_revision) return fail(DocumentationError::conflict(written_revision, found));
  if (prior_bytes) return replace_document_beneath(root, relative, *prior_bytes);
  return unlink_document_beneath(root, relative, written_revision);
}

std::vector<std::string> roll_back_applied_changes(const documentation::DocumentationRoot& root,
                                                   const std::vector<AppliedChangeSnapshot>& snapshots,
                                                   const std::vector<AppliedChange>& applied) {
  std::vector<std::string> notes;
  // Newest first, because a file that a later change rewrote no longer has the revision an earlier
  // change left.
  for (auto change = applied.rbegin(); change != applied.rend(); ++change) {
    // Each change names its snapshot by index, and at() throws if that index is out of range.
    const auto& snapshot = snapshots.at(change->snapshot);
    auto undone = undo_applied_change(root, snapshot.relative_path, change->written_revision, snapshot.prior_bytes);
    // A failure becomes a note and the loop goes on, so one file that cannot be restored does not
    // stop the others.
    if (!undone) {
      notes.push_back(portable_document_path(snapshot.relative_path) + " was not rolled back: " +
                      undone.error().message());
    }
  }
  return notes;
}

GitState capture_git_state(const std::filesystem::path& workspace) {
  // Two runs, so that each answer stands on its own: a branch name git
  // cannot print as text leaves the commit recorded.
  GitState state;
  state.branch = git_capture(workspace, {"rev-parse", "--abbrev-ref", "HEAD"});
  // In a repository without commits this run fails and the commit stays empty.
  state.commit = git_capture(workspace, {"rev-parse", "HEAD"});
  return state;
}

void record_git_state(FrontmatterDisk& front_matter, const std::filesystem::path& workspace) {
  const GitState state = capture_git_state(workspace);
  append_unless_present(front_matter.branches, state.branch);
  append_unless_present(front_matter.commits, state.commit);
}

std::string now_rfc3339_utc() { return time::rfc3339(std::chrono::system_clock::now()); }

// The hyphens are removed, which leaves "doc_" and 32 hexadecimal digits: 36 bytes, well within
// the id limit, and enough digits for document_file_key to need no hash.
std::string new_document_id() {
  std::string hex = ids::new_uuid_v4();
  std::erase(hex, '-');
  return "doc_" + hex;
}

}  // namespace qz::documentation

#pragma once
// Reaching one document file from the workspace root: the folders down to
// the document are opened one at a time with no link followed, and the file
// is then read, replaced, created or removed by its name in the open folder.
// The operations check a path before they use it (for their messages); a
// folder swapped for a link after that check cannot redirect the use, which
// then fails instead. Synchronous and blocking.

#include <filesystem>
#include <string>
#include <string_view>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_root.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::documentation {

struct DocumentFolder {
  qz::fs::UniqueFd folder;
  std::string name;  // the file's name in `folder`
};

// The folder of `relative` (a document path below the documentation
// folder), opened from the workspace; with `create_missing` the folders
// that are not there yet are made on the way. A link on the way: "invalid
// documentation path: {path} cannot be a symlink"; a missing folder:
// "documentation document not found: {relative}".
DocResult<DocumentFolder> open_document_folder(const documentation::DocumentationRoot& root, std::string_view relative,
                                               bool create_missing);

// The whole file; a link or anything but a regular file there: "{relative}
// is not a regular Markdown file".
DocResult<std::string> read_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative);

// The bytes written to a temporary ".{name}.{32 hex}.tmp" in the open
// folder (O_EXCL|O_NOFOLLOW), flushed, then renamed over `name` (replace)
// or linked to it, falling back to a rename that refuses to replace
// (create: an existing `name` fails with Io and stays as it was). The
// folder is flushed; the temporary is removed on every failure.
DocResult<void> replace_file_at(int folder, const std::string& name, std::string_view bytes);
DocResult<void> create_file_at(int folder, const std::string& name, std::string_view bytes);
// Whether `name` has the form of those temporaries.
[[nodiscard]] bool is_document_temporary_name(std::string_view name);

DocResult<void> replace_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                         std::string_view bytes);
// Makes the missing folders first.
DocResult<void> create_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view bytes);
// Removes the file when its revision is `expected_revision` (else a
// conflict); a folder or a link there: "refusing to delete a non-regular
// file".
DocResult<void> unlink_document_beneath(const documentation::DocumentationRoot& root, std::string_view relative,
                                        std::string_view expected_revision);

}  // namespace qz::documentation

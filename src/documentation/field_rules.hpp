#pragma once
// The rules every value from outside passes before it reaches the tree: a
// title, description, list, document id, session id, source path or the
// relative path of a document file. Pure; each stops at its first failure.
// Lengths count characters (Unicode scalar values) unless said otherwise.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::documentation {

// "title must be a non-empty single line of at most 240 characters"
// (trimmed title).
DocResult<void> validate_title(std::string_view title);
// "description must be at most 2000 characters and cannot contain NUL".
DocResult<void> validate_description(std::string_view description);
// "invalid document id": empty, over 128 bytes, NUL, "/" or "\".
DocResult<void> validate_document_id(std::string_view id);
// "{field} cannot contain more than 500 entries", "{field} entries must be
// non-empty single lines of at most 1024 characters".
DocResult<void> validate_string_list(std::string_view field, const std::vector<std::string>& entries);
// The source-path rule: project-relative, at most 64 components.
DocResult<void> validate_source_paths(const std::vector<std::string>& entries);
// 1 to 128 ASCII letters, digits, "-", "_", "." or ":".
DocResult<void> validate_source_session_id(std::string_view id);
// The relative document path rule (InvalidPath).
DocResult<void> validate_relative_document_path(std::string_view path);
// The rule above, and a category folder or "archive" as first component.
DocResult<std::string> validate_document_placement(std::string_view path);
// The rule above, and the category's folder as first component.
DocResult<std::string> validate_category_placement(std::string_view path, DocumentationCategory category);

// Trimmed; blank or multi-line entries dropped; stably sorted by their full
// lower-case form; of neighbours equal apart from ASCII case the first kept.
[[nodiscard]] std::vector<std::string> normalize_string_list(const std::vector<std::string>& entries);

// A path's pieces split at "/" and "\", empty pieces and inner "." dropped.
[[nodiscard]] std::vector<std::string_view> path_pieces(std::string_view path);
// Whether every piece is a plain name (no leading "/", drive, ".", "..").
[[nodiscard]] bool has_only_normal_components(std::string_view path);

}  // namespace qz::documentation

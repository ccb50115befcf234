/*
 * Checks and normalizes the values that go into documentation records and paths. The validators
 * return an error at the first broken rule and change nothing, while normalize_string_list drops
 * unusable entries silently instead. Path checks build on one splitter, path_pieces, and on
 * has_only_normal_components, which refuses anything that could lead out of the tree. The two
 * placement checks first run the general document path rule, then look at the leading folder. No
 * file system is touched, so links have to be dealt with elsewhere.
 */
#include "documentation/documentation_internal.hpp"
#include "documentation/field_rules.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::documentation {
namespace {

using namespace internal;

constexpr std::size_t kMaxTitleCharacters = 240;
constexpr std::size_t kMaxDescriptionCharacters = 2000;
constexpr std::size_t kMaxDocumentIdBytes = 128;
constexpr std::size_t kMaxListEntries = 500;
constexpr std::size_t kMaxListEntryCharacters = 1024;
constexpr std::size_t kMaxSourcePathDepth = 64;
constexpr std::size_t kMaxSessionIdBytes = 128;
constexpr std::size_t kMaxRelativePathBytes = 1024;

// The length 3 is given because the set begins with NUL: built from the bare literal, the view
// would be empty and nothing would ever be found.
bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos; }

bool is_category_folder(std::string_view name, bool archive_too) {
  if (archive_too && name == "archive") return true;
  return category_from_name(name).has_value();
}

// The extension after the last dot of the last piece; none for a name whose
// only dot is its first character.
std::string_view extension_of(std::string_view name) {
  // "a.b.md" gives "md", while ".md" and "notes" give nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view last_piece(std::string_view path) {
  const auto pieces = path_pieces(path);
  return pieces.empty() ? std::string_view() : pieces.back();
}

// Also true for "c:notes", which has no slash after the colon.
bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':';
}


}  // namespace

// The pieces are views into the given path and must not outlive its text. The loop also runs once
// with start at the end of the path, so "a/" yields "a" and then an empty piece that is dropped.
std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    // A leading "." is kept on purpose, so that has_only_normal_components can refuse "./a.md"; in
    // "a/./b.md" the dot is dropped and the path passes.
    if (!piece.empty() && !(piece == "." && !pieces.empty())) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

bool has_only_normal_components(std::string_view path) {
  // An empty path passes here, so callers that need a path test for emptiness themselves.
  if (path.empty()) return true;
  // This has to look at the raw text: path_pieces drops the empty piece before a leading slash,
  // and "/a" would then look like "a".
  if (path.front() == '/' || path.front() == '\\' || starts_with_drive(path)) return false;
  for (const auto piece : path_pieces(path)) {
    if (piece == "." || piece == "..") return false;
  }
  return true;
}

DocResult<void> validate_title(std::string_view title) {
  // White space around the title counts neither toward the limit nor as content; the caller's text
  // itself is not trimmed.
  const std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty() || utf8_char_count(trimmed) > kMaxTitleCharacters || has_line_break_or_nul(trimmed)) {
    return fail(DocumentationError::invalid_document("title must be a non-empty single line of at most 240 characters"));
  }
  return {};
}

DocResult<void> validate_description(std::string_view description) {
  // Line breaks are allowed here, unlike in a title.
  if (utf8_char_count(description) > kMaxDescriptionCharacters || description.find('\0') != std::string_view::npos) {
    return fail(
        DocumentationError::invalid_document("description must be at most 2000 characters and cannot contain NUL"));
  }
  return {};
}

DocResult<void> validate_document_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDocumentIdBytes || id.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos) {
    return fail(DocumentationError::invalid_document("invalid document id"));
  }
  return {};
}

DocResult<void> validate_string_list(std::string_view field, const std::vector<std::string>& entries) {
  if (entries.size() > kMaxListEntries) {
    return fail(DocumentationError::invalid_document(std::string(field) + " cannot contain more than 500 entries"));
  }
  for (const auto& entry : entries) {
    // Entries are measured as given, not trimmed, so surrounding spaces count toward the 1024
    // characters.
    if (is_blank(entry) || utf8_char_count(entry) > kMaxListEntryCharacters || has_line_break_or_nul(entry)) {
      return fail(DocumentationError::invalid_document(
          std::string(field) + " entries must be non-empty single lines of at most 1024 characters"));
    }
  }
  return {};
}

DocResult<void> validate_source_paths(const std::vector<std::string>& entries) {
  if (entries.size() > kMaxListEntries) {
    return fail(DocumentationError::invalid_document("sourcePaths cannot contain more than 500 entries"));
  }
  for (const auto& entry : entries) {
    const std::string_view path = trim_white_space(entry);
    // A backslash is refused outright although path_pieces would split at it, and "://" keeps web
    // addresses out of the list.
    if (path.empty() || utf8_char_count(path) > kMaxListEntryCharacters ||
        path.find_first_of(std::string_view("\0\n\r\\", 4)) != std::string_view::npos ||
        path.find("://") != std::string_view::npos || starts_with_drive(path)) {
      return fail(DocumentationError::invalid_path(
          "sourcePaths entries must be non-empty project-relative paths of at most 1024 characters"));
    }
    // Depth is counted on the pieces that remain, so "a//b" has two.
    if (!has_only_normal_components(path) || path_pieces(path).size() > kMaxSourcePathDepth) {
      return fail(DocumentationError::invalid_path("source path must stay inside the project: " + std::string(path)));
    }
  }
  return {};
}

DocResult<void> validate_source_session_id(std::string_view id) {
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
  });
  // The empty test is needed on its own, since all_of is true for an empty range.
  if (id.empty() || id.size() > kMaxSessionIdBytes || !allowed) {
    return fail(DocumentationError::invalid_document(
        "sourceSessionId must be 1-128 ASCII letters, digits, '-', '_', '.', or ':'"));
  }
  return {};
}

DocResult<void> validate_relative_document_path(std::string_view path) {
  // The converted copy gives the error message valid text and is what the 1024-byte limit
  // measures; the component rules below run on the original bytes.
  const std::string text = to_valid_utf8(path);
  if (text.empty() || text.size() > kMaxRelativePathBytes || text.find('\0') != std::string::npos) {
    return fail(DocumentationError::invalid_path("path is empty, too long, or contains NUL"));
  }
  if (!has_only_normal_components(path)) {
    return fail(DocumentationError::invalid_path("absolute paths, '.', and '..' are forbidden: " + text));
  }
  const std::string_view name = last_piece(path);
  // The comparison is case-sensitive, so "guide.MD" is refused.
  if (extension_of(name) != "md") {
    return fail(DocumentationError::invalid_path("documentation files must use the lowercase .md extension"));
  }
  if (!is_valid_utf8(name) || name == "README.md") {
    return fail(DocumentationError::invalid_path("reserved or non-UTF-8 documentation filename"));
  }
  return {};
}

DocResult<std::string> validate_document_placement(std::string_view path) {
  QZ_TRY_VOID(validate_relative_document_path(path));
  const auto pieces = path_pieces(path);
  if (pieces.empty() || !is_valid_utf8(pieces.front()) || !is_category_folder(pieces.front(), true)) {
    return fail(DocumentationError::invalid_path("document path must be inside a category or archive directory"));
  }
  // The path comes back as it was given, not rebuilt from its pieces: "archive//a.md" keeps both
  // slashes.
  return std::string(path);
}

// Narrower than validate_document_placement: the first piece must be the folder of this very
// category, and any other category's folder fails.
DocResult<std::string> validate_category_placement(std::string_view path, DocumentationCategory category) {
  QZ_TRY_VOID(validate_relative_document_path(path));
  const auto pieces = path_pieces(path);
  if (pieces.empty() || pieces.front() != category_name(category)) {
    return fail(DocumentationError::invalid_path("document path must be inside " +
                                                 std::string(category_name(category)) + "/"));
  }
  return std::string(path);
}

// For example "b", "API", "api" and a blank entry become "API", "b".
std::vector<std::string> normalize_string_list(const std::vector<std::string>& entries) {
  struct Keyed {
    std::string lowered;
    std::string text;
  };
  std::vector<Keyed> kept;
  for (const auto& entry : entries) {
    const std::string_view trimmed = trim_white_space(entry);
    if (trimmed.empty() || has_line_break_or_nul(trimmed)) continue;
    kept.push_back({to_full_unicode_lower(trimmed), std::string(trimmed)});
  }
  // Sorting brings spellings that differ only in case next to each other, which the neighbour test
  // below relies on; stability lets the spelling given first win.
  std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.lowered < b.lowered; });
  std::vector<std::string> normalized;
  for (auto& entry : kept) {
    // Only ASCII case is ignored here, so "É" and "é" sort together but both stay.
    if (!normalized.empty() && ascii_case_equal(normalized.back(), entry.text)) continue;
    normalized.push_back(std::move(entry.text));
  }
  return normalized;
}

}  // namespace qz::documentation

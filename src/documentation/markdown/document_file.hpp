#pragma once
// The bytes of a documentation file: "---", YAML front matter with 18 keys
// in a fixed order, "---", an empty line, "# " and the trimmed title, then
// the body. Reading accepts leading U+FEFF characters, a closing delimiter
// ended by CR LF, a missing heading and extra blank lines. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::documentation {

inline constexpr std::size_t kMaxDocumentBytes = 2097152;
inline constexpr std::uint32_t kDocumentSchemaVersion = 1;

// The front matter as stored, keys in written order.
struct FrontmatterDisk {
  std::uint32_t schema_version = kDocumentSchemaVersion;
  std::string id;
  std::string title;
  std::string description;
  DocumentationCategory category = DocumentationCategory::kCoding;
  DocumentationStatus status = DocumentationStatus::kActive;
  std::vector<std::string> tags;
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

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string document_revision(std::string_view bytes);

// The whole file into a document at `relative_path`; the revision covers
// every byte given. Failures: "invalid documentation document: ..." (size,
// missing front matter, the checks of validate_frontmatter) and
// "documentation serialization failed: ..." (the YAML reader: "missing field
// `{key}`", "duplicate field `{key}`", invalid types and variants).
DocResult<DocumentationDocument> parse_document(std::string_view text, std::string_view relative_path);
// The YAML part alone. What our emitter writes is read directly; anything
// else goes through yaml-cpp, with the same result.
DocResult<FrontmatterDisk> read_frontmatter(std::string_view yaml);
DocResult<FrontmatterDisk> read_frontmatter_with_yaml_cpp(std::string_view yaml);

// Validates, checks the body (not over 2097152 bytes) and the whole text
// (the same limit, so that what is written always reads back), sets the
// stored revision and renders.
DocResult<std::string> render_document(const FrontmatterDisk& front_matter, std::string_view body);
// The text for the front matter as it stands, stored revision included.
[[nodiscard]] std::string render_markdown(const FrontmatterDisk& front_matter, std::string_view body);

DocResult<void> validate_frontmatter(const FrontmatterDisk& front_matter);

// The front matter a document was read from (schema version 1, stored
// revision empty).
[[nodiscard]] FrontmatterDisk frontmatter_of(const DocumentationDocumentSummary& document);
[[nodiscard]] DocumentationDocumentSummary document_from_frontmatter(const FrontmatterDisk& front_matter,
                                                                     std::string relative_path,
                                                                     std::string revision);

// One YAML scalar as our emitter writes it for a mapping value under a key
// at column 0 (plain, quoted, or a literal block starting with "|").
[[nodiscard]] std::string emit_yaml_text(std::string_view text);
// Whether the emitter writes `text` plain; whether it may stand in single
// quotes on one line.
[[nodiscard]] bool is_emitted_plain(std::string_view text);
[[nodiscard]] bool is_plain_safe_quoted(std::string_view text);

}  // namespace qz::documentation

/*
 * Converts documents between Markdown text with YAML front matter and the records used in memory.
 * Reading and writing pass through the same validate_frontmatter, so a header that parse_document
 * would refuse there is not rendered either. parse_document drops a heading that repeats the
 * title, and render_document stamps a revision into the header before returning the text. Loading
 * and storing that text is left to the callers.
 */
#include "documentation/markdown/document_file.hpp"

#include <fmt/format.h>

#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/front_matter_block.hpp"

namespace qz::documentation {
namespace {

DocumentationError invalid(std::string text) { return DocumentationError::invalid_document(text); }

DocResult<void> require_single_line(std::string_view field, std::string_view value, std::size_t max) {
  if (is_blank(value)) return fail(invalid(fmt::format("{} cannot be empty", field)));
  // The explicit length 3 is needed because the literal starts with NUL, where a view built
  // without it would end, empty.
  if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return fail(invalid(fmt::format("{} must be a single line without NUL", field)));
  }
  if (utf8_char_count(value) > max) return fail(invalid(fmt::format("{} exceeds {} characters", field, max)));
  return {};
}

DocResult<void> require_rfc3339(std::string_view field, std::string_view value) {
  if (!time::parse_rfc3339(value)) return fail(invalid(fmt::format("{} is not an RFC 3339 timestamp", field)));
  return {};
}

// Spelled out as ASCII ranges, so the result does not depend on the locale.
bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// Cuts line breaks only, so trailing spaces survive, as does the indentation of a first line in
// the function below.
std::string_view without_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view without_leading_breaks(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  return text;
}

}  // namespace

DocResult<void> validate_frontmatter(const FrontmatterDisk& f) {
  if (f.schema_version != kDocumentSchemaVersion) {
    return fail(invalid(fmt::format("unsupported schema_version {}", f.schema_version)));
  }
  QZ_TRY_VOID(require_single_line("id", f.id, 128));
  for (const char c : f.id) {
    if (!is_id_character(c)) return fail(invalid("id may only contain ASCII letters, numbers, '-', '_' and '.'"));
  }
  QZ_TRY_VOID(require_single_line("title", f.title, 240));
  // Unlike the title, the description may be empty and may span several lines.
  if (utf8_char_count(f.description) > 2000) return fail(invalid("description exceeds 2000 characters"));
  if (f.description.find('\0') != std::string::npos) return fail(invalid("description contains NUL"));
  QZ_TRY_VOID(require_rfc3339("created_at", f.created_at));
  QZ_TRY_VOID(require_rfc3339("updated_at", f.updated_at));
  // Held by pointer, so the lists are checked without copying them. A new list field needs an
  // entry here or it goes unchecked.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"tags", &f.tags},
      {"features", &f.features},
      {"application_sections", &f.application_sections},
      {"source_paths", &f.source_paths},
      {"source_sessions", &f.source_sessions},
      {"branches", &f.branches},
      {"commits", &f.commits},
      {"related_docs", &f.related_docs}};
  for (const auto& [field, entries] : lists) {
    if (entries->size() > 500) return fail(invalid(fmt::format("{} exceeds 500 entries", field)));
    for (const auto& entry : *entries) QZ_TRY_VOID(require_single_line(field, entry, 2000));
  }
  // Absent is accepted, but present and blank is refused.
  if (f.archived_from) QZ_TRY_VOID(require_single_line("archived_from", *f.archived_from, 1000));
  return {};
}

DocResult<DocumentationDocument> parse_document(std::string_view text, std::string_view relative_path) {
  if (text.size() > kMaxDocumentBytes) {
    return fail(invalid(fmt::format("{} exceeds the {}-byte limit", relative_path, kMaxDocumentBytes)));
  }
  const auto block = utils::split_front_matter_block(text);
  if (!block) return fail(invalid(fmt::format("{} is missing YAML frontmatter", relative_path)));
  QZ_TRY(FrontmatterDisk front_matter, read_frontmatter(block->front_matter));
  QZ_TRY_VOID(validate_frontmatter(front_matter));

  const std::string_view remainder = without_leading_breaks(block->remainder);
  const std::string expected_heading = "# " + std::string(trim_white_space(front_matter.title));
  const std::size_t feed = remainder.find('\n');
  // Without a line feed `feed` is npos and the whole remainder is the first line. For the title
  // "Setup" and "# Setup\r\n\nText\n", `feed` is 8, the first line becomes "# Setup" and the body
  // "Text".
  std::string_view first_line = remainder.substr(0, feed);
  while (first_line.ends_with('\r')) first_line.remove_suffix(1);
  std::string_view body;
  if (first_line == expected_heading) {
    // npos + 1 wraps to 0 and would return the heading itself as the body, hence the separate
    // case.
    body = feed == std::string_view::npos ? std::string_view() : remainder.substr(feed + 1);
    body = without_trailing_breaks(without_leading_breaks(body));
  } else {
    // A first line that differs from the title heading, even in case, stays part of the content.
    body = without_trailing_breaks(remainder);
  }

  DocumentationDocument document;
  // Fills the summary part of the document. The revision is computed from the full text as read,
  // not taken from the front matter's own `revision`.
  static_cast<DocumentationDocumentSummary&>(document) =
      document_from_frontmatter(front_matter, std::string(relative_path), document_revision(text));
  document.content = std::string(body);
  return document;
}

DocResult<std::string> render_document(const FrontmatterDisk& front_matter, std::string_view body) {
  QZ_TRY_VOID(validate_frontmatter(front_matter));
  const auto too_large = [] {
    return fail(invalid(fmt::format("content exceeds the {}-byte limit", kMaxDocumentBytes)));
  };
  if (body.size() > kMaxDocumentBytes) return too_large();
  FrontmatterDisk copy = front_matter;
  copy.revision.clear();
  // Computed with its own field cleared, since the value cannot cover itself. It therefore covers
  // a different text than the revision parse_document reports, and the two are not
  // interchangeable.
  copy.revision = document_revision(render_markdown(copy, body));
  std::string text = render_markdown(copy, body);
  // The whole file is held to the reading limit too: a file over it would
  // be written and then skipped by every scan.
  if (text.size() > kMaxDocumentBytes) return too_large();
  return text;
}

// `revision` is not filled in here because render_document sets it. The field list must stay in
// step with document_from_frontmatter, or a value is lost when a document is converted there and
// back.
FrontmatterDisk frontmatter_of(const DocumentationDocumentSummary& d) {
  FrontmatterDisk f;
  f.schema_version = kDocumentSchemaVersion;
  f.id = d.id;
  f.title = d.title;
  f.description = d.description;
  f.category = d.category;
  f.status = d.status;
  f.tags = d.tags;
  f.created_at = d.created_at;
  f.updated_at = d.updated_at;
  f.features = d.features;
  f.application_sections = d.application_sections;
  f.source_paths = d.source_paths;
  f.source_sessions = d.source_sessions;
  f.branches = d.branches;
  f.commits = d.commits;
  f.related_docs = d.related_docs;
  f.archived_from = d.archived_from;
  return f;
}

// The reverse of frontmatter_of. The path and the revision come from the caller, and `f.revision`
// is not used.
DocumentationDocumentSummary document_from_frontmatter(const FrontmatterDisk& f, std::string relative_path,
                                                       std::string revision) {
  DocumentationDocumentSummary d;
  d.id = f.id;
  d.title = f.title;
  d.description = f.description;
  d.category = f.category;
  d.status = f.status;
  d.tags = f.tags;
  d.relative_path = std::move(relative_path);
  d.created_at = f.created_at;
  d.updated_at = f.updated_at;
  d.features = f.features;
  d.application_sections = f.application_sections;
  d.source_paths = f.source_paths;
  d.source_sessions = f.source_sessions;
  d.branches = f.branches;
  d.commits = f.commits;
  d.related_docs = f.related_docs;
  d.archived_from = f.archived_from;
  d.revision = std::move(revision);
  return d;
}

}  // namespace qz::documentation

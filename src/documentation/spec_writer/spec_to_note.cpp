/*
 * Turns a saved spec into one decision note in the project's vault. harvest_spec_to_note finds the
 * title, then walks the sections once, picking by heading the source paths, a "why" and an
 * "approach"; if the sections give no paths, the whole text is searched. Landmine notes related to
 * those paths become links, and the finished note is written as a file and then ingested into the
 * index. It takes no lock itself: save_spec_document holds the vault's lock around the call.
 */
#include "documentation/spec_writer/spec_to_note.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

#include "core/text_lines.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/spec_paths.hpp"
#include "documentation/spec_writer/spec_writer_text.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/index/note_slug.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"

namespace qz::documentation {
namespace {

constexpr std::int64_t kRelatedLandmineLimit = 25;

struct SpecSection {
  std::string heading;
  std::string body;
};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Takes off each repeat, so "a.md.md" gives "a"; the result can be empty.
std::string strip_trailing_md(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

// The first "# " heading with text is the title. An empty one ends the search, so later headings
// are not tried and the filename serves: "auth_flow-v2.md" gives "auth flow v2".
std::string spec_title(std::string_view content, const std::string& filename) {
  for (const auto line : text_lines(content)) {
    const std::string_view stripped = trim_white_space_start(line);
    if (!stripped.starts_with("# ")) continue;
    const std::string_view rest = trim_white_space(stripped.substr(2));
    if (!rest.empty()) return std::string(rest);
    break;
  }
  std::string title = strip_trailing_md(filename);
  for (char& c : title) {
    if (c == '-' || c == '_') c = ' ';
  }
  return title;
}

// Sections are flat: a "### " heading closes the "## " section above it, and the lines under it
// belong to the new section alone. Text before the first heading of these levels is dropped; once
// a section is open, a "# " line is body text like others.
std::vector<SpecSection> spec_sections(std::string_view content) {
  std::vector<SpecSection> sections;
  for (const auto line : text_lines(content)) {
    const std::string_view stripped = trim_white_space_start(line);
    if (stripped.starts_with("## ") || stripped.starts_with("### ") || stripped.starts_with("#### ")) {
      std::string_view heading = stripped;
      while (heading.starts_with('#')) heading.remove_prefix(1);
      sections.push_back({.heading = std::string(trim_white_space(heading)), .body = {}});
      continue;
    }
    if (sections.empty()) continue;
    sections.back().body += line;
    sections.back().body += '\n';
  }
  return sections;
}

// Keeps unique paths in the order found. The searches below share one object, so a path met both
// as a code span and as a list item is kept once.
class SourcePaths {
 public:
  void offer(std::string_view token) {
    if (!looks_like_source_path(token)) return;
    std::string path(token);
    if (taken_.insert(path).second) paths_.push_back(std::move(path));
  }
  [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  std::unordered_set<std::string> taken_;
};

// The item text of "- x", "* x" or "12. x"; none for any other line.
std::optional<std::string_view> list_item_text(std::string_view line) {
  const std::string_view stripped = trim_white_space_start(line);
  if (stripped.starts_with("- ") || stripped.starts_with("* ")) return stripped.substr(2);
  const std::size_t dot = stripped.find(". ");
  if (dot == std::string_view::npos) return std::nullopt;
  // Only digits may stand before the first ". ": for "12. x" dot is 2 and the text starts at 4,
  // while "See a. b" stops at "S" and is no item.
  for (const char c : stripped.substr(0, dot)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return stripped.substr(dot + 2);
}

// Takes the start of the item up to the first break and strips quotes, brackets and backticks:
// "`src/a.ts`: new route" is cut at the ":" and gives "src/a.ts".
std::string_view list_item_token(std::string_view item) {
  std::size_t end = 0;
  while (end < item.size()) {
    const Utf8Decoded decoded = decode_utf8_at(item, end);
    const char32_t c = decoded.code_point;
    if (is_white_space(c) || c == U',' || c == U'-' || c == U':' || c == U';' || c == U'\u2014') break;
    end += decoded.length;
  }
  std::string_view token = item.substr(0, end);
  const auto quoted = [](char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '`';
  };
  while (!token.empty() && quoted(token.front())) token.remove_prefix(1);
  while (!token.empty() && quoted(token.back())) token.remove_suffix(1);
  return token;
}

// Looks at code spans and at the start of list items, so a path that stands bare in running prose
// is not found here.
void search_section(std::string_view body, SourcePaths& paths) {
  std::size_t start = 0;
  bool inside = false;
  while (true) {
    const std::size_t tick = body.find('`', start);
    // An unclosed span runs to the end of the body and is offered as one candidate.
    if (inside)
      paths.offer(trim_white_space(body.substr(start, tick == std::string_view::npos ? body.npos : tick - start)));
    if (tick == std::string_view::npos) break;
    inside = !inside;
    start = tick + 1;
  }
  for (const auto line : text_lines(body)) {
    if (auto item = list_item_text(line)) paths.offer(list_item_token(*item));
  }
}

// The fallback when no section gave a path. Backticks are breaks here, so code spans are split
// into words like the rest of the text.
void search_whole_content(std::string_view content, SourcePaths& paths) {
  const auto is_break = [](char32_t c) {
    return is_white_space(c) || c == U'"' || c == U'(' || c == U')' || c == U',' || c == U';' || c == U'<' ||
           c == U'>' || c == U'`';
  };
  const auto stripped = [](char c) { return c == '.' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; };
  std::size_t word_start = 0;
  const auto offer = [&](std::size_t end) {
    std::string_view word = content.substr(word_start, end - word_start);
    while (!word.empty() && stripped(word.front())) word.remove_prefix(1);
    while (!word.empty() && stripped(word.back())) word.remove_suffix(1);
    paths.offer(word);
  };
  for (std::size_t i = 0; i < content.size();) {
    const Utf8Decoded decoded = decode_utf8_at(content, i);
    if (is_break(decoded.code_point)) {
      offer(i);
      word_start = i + decoded.length;
    }
    i += decoded.length;
  }
  offer(content.size());
}

}  // namespace

std::string truncate_section_text(std::string_view text) { return cut_with_ellipsis(text, kSpecNoteSectionCharacters); }

Result<recall::SpecToNoteOutcome, recall::RecallVaultError> harvest_spec_to_note(storage::Database& database,
                                                                                 const std::string& project_path,
                                                                                 const std::string& filename,
                                                                                 std::string_view content) {
  const std::filesystem::path vault_folder = recall::vault_folder_of(project_path);
  QZ_TRY_VOID(recall::ensure_vault_folder(project_path));
  QZ_TRY(const std::int64_t vault_id,
         recall::open_recall_vault_row(database, project_path, vault_folder.string(), false));

  const std::string title = spec_title(content, filename);
  SourcePaths paths;
  bool files_found = false;
  std::optional<std::string> why;
  std::optional<std::string> approach;
  for (const auto& section : spec_sections(content)) {
    // Lowered because the words it is matched against are lower case. One section can serve twice:
    // "Problem and plan" fills both why and approach.
    const std::string heading = ascii_lower(section.heading);
    // Matching sections are searched in order until one yields a path; one that yields none leaves
    // files_found false, so the next match gets its turn.
    if (!files_found && (contains_any(heading, {"files to modify", "files to touch", "scope"}) ||
                         heading.starts_with("section 4") || heading.starts_with("4."))) {
      search_section(section.body, paths);
      files_found = !paths.paths().empty();
    }
    // The first match is kept: a later "Problem" section does not replace an earlier "Why".
    if (!why &&
        (contains_any(heading, {"why", "motivation", "background", "problem"}) || heading.starts_with("section 2"))) {
      why = truncate_section_text(trim_white_space(section.body));
    }
    if (!approach &&
        (contains_any(heading, {"approach", "design", "solution", "plan"}) || heading.starts_with("section 3"))) {
      approach = truncate_section_text(trim_white_space(section.body));
    }
  }
  if (paths.paths().empty()) search_whole_content(content, paths);
  // spec_title falls back to the filename, so a blank title needs both a spec without a usable
  // heading and a name such as "-.md", which turns into a single space. No note is written then.
  if (trim_white_space(title).empty()) {
    return recall::SpecToNoteOutcome{recall::spec_to_note_outcome::Skipped{.reason = "spec lacks a # heading"}};
  }

  std::vector<std::string> landmines;
  // Without paths there is nothing to relate, so the query is skipped and the note gets no links.
  if (!paths.paths().empty()) {
    QZ_TRY(const auto related,
           recall::query_recall_notes_for_paths(database, vault_id, paths.paths(), kRelatedLandmineLimit));
    for (const auto& note : related) {
      if (note.note_type == "landmine") landmines.push_back("[[" + note.note_id + "]]");
    }
  }

  // The id comes from the filename and not the title, so a changed heading does not alter its
  // source when the spec is saved again. "x.markdown.md" gives "x"; ".markdown.md" leaves nothing,
  // and the title is used.
  std::string id_source = strip_trailing_md(filename);
  while (id_source.ends_with(".markdown")) id_source.resize(id_source.size() - 9);
  if (id_source.empty()) id_source = title;

  std::string body = "## Source\n\nFull spec on disk: `docs/specs/" + filename +
                     "`. This note is a pointer; the implementation checklist stays in the spec file because it's "
                     "volatile.\n\n";
  if (why) body += "## Why\n\n" + *why + "\n\n";
  if (approach) body += "## Approach\n\n" + *approach + "\n\n";
  if (!landmines.empty()) {
    body += "## Related landmines\n\n";
    for (const auto& link : landmines) body += "- " + link + "\n";
    body += "\n";
  }

  recall::ParsedNote note;
  note.id = recall::slugify_note_id(id_source);
  note.type = recall::NoteType::kDecision;
  note.status = recall::NoteStatus::kActive;
  note.trust = recall::TrustLevel::kHigh;
  note.discovered = recall::utc_date(time::system_clock());
  note.last_verified = note.discovered;
  note.source_paths = paths.paths();
  // Copied, since the outcome below still needs the list.
  note.links = landmines;
  note.tags = {"spec", "seeded:rorarazivo"};
  note.title = title;
  note.body = std::move(body);
  // The file comes first because the ingest needs the path it was written to. If the ingest fails,
  // the file stays and the error goes to the caller.
  QZ_TRY(const std::filesystem::path written, recall::write_recall_note_file(vault_folder, note));
  QZ_TRY_VOID(recall::ingest_recall_note(database, vault_id, note, vault_relative_path(vault_folder, written)));
  return recall::SpecToNoteOutcome{
      recall::spec_to_note_outcome::Written{.note_id = note.id, .linked_landmines = std::move(landmines)}};
}

}  // namespace qz::documentation

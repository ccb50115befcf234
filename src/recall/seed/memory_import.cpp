/*
 * Seeds a recall vault from Markdown a project already keeps, and gathers excerpts from its build
 * manifests. ingest_existing_project_memory sends three folders through import_folder, which turns
 * each readable .md file into a seeded note written only if absent, and then collects the rule
 * sections of two top-level files into one string. File contents come through read_project_text,
 * so a missing, linked or non-UTF-8 file is skipped, while a failed note write ends the import
 * with its error.
 */
#include "recall/seed/memory_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "recall/index/note_slug.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"

namespace qz::recall {
namespace {

// Splits at line feeds and drops one carriage return before each: "a\r\nb\n" gives "a" and "b",
// the empty piece after the last line feed being removed. Empty text gives one empty line. The
// views point into the text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  return lines;
}

// A regular file below the project, reached without following a link, as
// UTF-8 text; none otherwise.
std::optional<std::string> read_project_text(const std::filesystem::path& project,
                                             const std::filesystem::path& relative) {
  fs::UniqueFd root(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::nullopt;
  auto file = fs::open_beneath(root.get(), relative, O_RDONLY);
  if (!file.has_value()) return std::nullopt;
  struct stat info {};
  // Checks the descriptor that is already open, so the file tested is the file read. A folder ends
  // here.
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto text = fs::read_all(file->get());
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The entries of a project folder in listing order (no descent).
std::vector<std::string> folder_entries(const std::filesystem::path& project, const std::filesystem::path& relative) {
  std::vector<std::string> names;
  fs::UniqueFd root(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return names;
  auto folder = fs::open_beneath(root.get(), relative, O_RDONLY | O_DIRECTORY);
  if (!folder.has_value()) return names;
  DIR* listing = ::fdopendir(folder->release());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Returns how many notes were new; ones already in the vault are left as they are and not counted.
// An error stops the loop, and notes written before it stay.
Result<std::int64_t, RecallVaultError> import_folder(const std::filesystem::path& project,
                                                     const std::filesystem::path& relative,
                                                     const std::filesystem::path& vault_root, NoteType type,
                                                     std::string_view trust_text,
                                                     const std::vector<std::string>& tags, const time::Clock& clock) {
  std::int64_t written = 0;
  for (const auto& name : folder_entries(project, relative)) {
    const std::filesystem::path file(name);
    // The stem becomes the id and perhaps the title, so it must be valid UTF-8. The extension test
    // is case-sensitive: "a.MD" is passed over.
    if (file.extension() != ".md" || !is_valid_utf8(file.stem().string())) continue;
    const auto text = read_project_text(project, relative / file);
    if (!text) continue;
    ParsedNote note;
    // The id comes from the file name, not the heading, so editing a title in the project does not
    // lead to a second note.
    note.id = slugify_note_id(file.stem().string());
    note.type = type;
    note.trust = TrustLevel::kSeeded;
    note.trust_text = std::string(trust_text);
    note.discovered = utc_date(clock);
    note.last_verified = note.discovered;
    // Title and body both look for the first "# " line, so the heading that becomes the title is
    // the one cut from the body.
    note.title = markdown_title_or_fallback(*text, file.stem().string());
    note.body = markdown_body_after_title(*text);
    note.tags = tags;
    QZ_TRY(const bool fresh, write_note_if_absent(vault_root, note));
    if (fresh) ++written;
  }
  return written;
}

// Expects leading white space already removed. Matching by prefix keeps "## Rules for tests" too,
// while "##  Rules" with two spaces does not match.
bool is_kept_heading(std::string_view heading) {
  std::string lower(heading);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  static constexpr std::string_view kKept[] = {"## rules",    "## conventions", "## critical",
                                               "## gotchas",  "## pitfalls",    "## landmines",
                                               "## constraints", "## must",     "## non-negotiable"};
  for (const auto prefix : kKept) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

// The lines of the level-2 sections whose heading names rules, each with its
// line feed, from the heading up to the next level-2 heading, white space at
// the end dropped. A heading may be indented by any white space, since the
// Markdown a user reads shows it as a heading all the same.
std::string rule_sections(std::string_view text) {
  std::string kept;
  bool inside = false;
  for (const std::string_view line : lines_of(text)) {
    const std::string_view stripped = trim_white_space_start(line);
    // "### Detail" has a third hash where the space should be, so it stays part of the section
    // around it. For the lines "## Rules", "a", "## Usage", "b", the result is "## Rules" and "a".
    if (stripped.size() > 2 && stripped.starts_with("## ")) {
      inside = is_kept_heading(stripped);
      if (!inside) continue;
    }
    if (inside) {
      kept += line;
      kept += '\n';
    }
  }
  return std::string(trim_white_space_end(kept));
}

}  // namespace

// The first level-1 heading wins, wherever it stands; "## x" does not qualify. Without one, the
// stem "use-raii_here" becomes "use raii here".
std::string markdown_title_or_fallback(std::string_view text, std::string_view stem) {
  for (const std::string_view line : lines_of(text)) {
    // Only leading white space goes before the test: "# " alone is a heading
    // with an empty title.
    const std::string_view stripped = trim_white_space_start(line);
    if (stripped.starts_with("# ")) return std::string(trim_white_space(stripped.substr(2)));
  }
  std::string title(stem);
  for (char& c : title) {
    if (c == '-' || c == '_') c = ' ';
  }
  return title;
}

// Text before the heading is dropped along with it: "intro\n# T\n\nx" gives "x\n". Rejoining the
// lines turns CRLF into plain line feeds and ends the last line with one, whereas text without a
// heading comes back unchanged.
std::string markdown_body_after_title(std::string_view text) {
  const auto lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!trim_white_space_start(lines[i]).starts_with("# ")) continue;
    std::string body;
    for (std::size_t k = i + 1; k < lines.size(); ++k) {
      body += lines[k];
      body += '\n';
    }
    const std::size_t first = body.find_first_not_of('\n');
    return first == std::string::npos ? std::string() : body.substr(first);
  }
  return std::string(text);
}

Result<MemoryImportResult, RecallVaultError> ingest_existing_project_memory(const std::filesystem::path& project,
                                                                            const std::filesystem::path& vault_root,
                                                                            const time::Clock& clock) {
  MemoryImportResult result;
  QZ_TRY(result.memory_notes, import_folder(project, ".claude/memory", vault_root, NoteType::kModule,
                                            "seeded:existing-memory", {"seeded:existing-memory", "seed"}, clock));
  // Both folders feed one count and share the same type, trust text and tags; a folder that does
  // not exist adds 0.
  for (const char* folder : {"docs/adr", "docs/decisions"}) {
    QZ_TRY(const std::int64_t written, import_folder(project, folder, vault_root, NoteType::kDecision, "seeded:adr",
                                                     {"seeded:adr", "seed", "adr"}, clock));
    result.decision_notes += written;
  }
  for (const char* name : {"README.md", "CLAUDE.md"}) {
    const auto text = read_project_text(project, name);
    if (!text) continue;
    const std::string kept = rule_sections(*text);
    // The source line is added only along with kept sections, so conventions stays empty when
    // neither file has any.
    if (!kept.empty()) result.conventions += "--- from " + std::string(name) + " ---\n\n" + kept + "\n\n";
  }
  return result;
}

// Goes through the files in table order, so the excerpt's order is fixed. An empty manifest still
// gets its header line, while a missing one leaves no trace.
std::string read_project_manifest_files(const std::filesystem::path& project) {
  static constexpr std::pair<std::string_view, std::string_view> kManifests[] = {
      {"Cargo.toml", "rust"}, {"package.json", "node"}, {"pyproject.toml", "python"},
      {"go.mod", "go"},       {"Gemfile", "ruby"},      {"composer.json", "php"}};
  std::string excerpts;
  for (const auto& [file, label] : kManifests) {
    const auto text = read_project_text(project, std::string(file));
    if (!text) continue;
    excerpts += "--- " + std::string(file) + " (lang: " + std::string(label) + ") ---\n";
    std::size_t cut = 0;
    // Steps by whole UTF-8 sequences so the cut cannot split a character: 2000 two-byte characters
    // keep 4000 bytes. This relies on the UTF-8 check in read_project_text.
    for (int characters = 0; characters < 2000 && cut < text->size(); ++characters) {
      cut += utf8_sequence_length(*text, cut);
    }
    excerpts += text->substr(0, cut);
    excerpts += '\n';
  }
  return excerpts;
}

}  // namespace qz::recall

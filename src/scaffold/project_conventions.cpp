/*
 * Reads familiar files in a project's root folder and notes what they show in one shared
 * ProjectAnalysis. The two functions at the end are the entry points: one handles README.md and
 * the Makefile, the other compiler settings, tool configs, environment templates and
 * infrastructure. A file that is missing or unreadable is passed over, so a sparse project simply
 * gives a sparser record. Conventions and architecture notes are appended, so the order of calls
 * is the order of the resulting lines.
 */
#include <array>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "scaffold/analysis_probes.hpp"
#include "scaffold/makefile_targets.hpp"
#include "scaffold/script_descriptions.hpp"

namespace qz::scaffold::analysis {
namespace conventions_detail {

// Counts raw lines from the top of the file, blank lines and badges included, not lines of the
// paragraph.
constexpr std::size_t kReadmeLines = 50;

// Matches a Markdown image and an image wrapped in a link, the two usual badge forms.
bool is_badge(std::string_view line) { return line.starts_with("![") || line.starts_with("[!["); }

// The first paragraph of README.md past its title, badges and HTML.
std::optional<std::string> readme_paragraph(const Path& root) {
  auto text = read_text(root / "README.md");
  if (!text) return std::nullopt;
  std::vector<std::string_view> collected;
  std::size_t looked = 0;
  for (std::string_view raw : text_lines(*text)) {
    if (looked++ == kReadmeLines) break;
    const std::string_view line = trim_white_space(raw);
    if (collected.empty()) {
      if (line.empty() || is_badge(line) || line.starts_with('<') || line.starts_with("# ")) continue;
      collected.push_back(line);
      continue;
    }
    // Once text has been collected, a blank line or a heading ends the paragraph, while a badge in
    // the middle is passed over without ending it.
    if (line.empty() || line.starts_with('#')) break;
    if (is_badge(line)) continue;
    collected.push_back(line);
  }
  if (collected.empty()) return std::nullopt;
  std::string joined;
  for (std::string_view line : collected) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return joined;
}

// Adds to the scripts already in the record, one entry for each line from which the parser yields
// a target.
void read_makefile_targets(const Path& root, ProjectAnalysis& record) {
  if (!entry_exists(root / "Makefile")) return;
  auto text = read_text(root / "Makefile");
  if (!text) return;
  for (std::string_view line : text_lines(*text)) {
    if (auto entry = parse_makefile_target_line(line, describe_script)) {
      record.scripts.push_back({std::move(entry->command), std::move(entry->description)});
    }
  }
}

// The configuration text with its // and /* */ comments removed outside
// string literals.
std::string without_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      ++i;
      while (i < text.size()) {
        const char s = text[i];
        out += s;
        ++i;
        // Copies the escaped byte together with its backslash, so in "a\"//b" the inner quote does
        // not end the string and the slashes after it stay.
        if (s == '\\' && i < text.size()) {
          out += text[i];
          ++i;
        } else if (s == '"') {
          break;
        }
      }
    } else if (text.substr(i, 2) == "//") {
      // The newline itself is left for the next round, so line breaks survive the removal.
      const auto feed = text.find('\n', i);
      i = feed == std::string_view::npos ? text.size() : feed;
    } else if (text.substr(i, 2) == "/*") {
      const auto close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void read_typescript_settings(const Path& root, ProjectAnalysis& record) {
  auto text = read_text(root / "tsconfig.json");
  if (!text) return;
  auto config = json::parse(without_json_comments(*text));
  if (!config.has_value()) return;
  const json::Value* options = config->find("compilerOptions");
  if (options == nullptr) return;
  const json::Value* strict = options->find("strict");
  // Only a literal true counts, so a missing "strict" is reported as disabled.
  const bool strict_on = strict != nullptr && strict->as_bool() == std::optional<bool>(true);
  record.conventions.emplace_back(strict_on ? "TypeScript: strict mode enabled" : "TypeScript: strict mode disabled");
  if (const json::Value* paths = options->find("paths");
      paths != nullptr && paths->as_object() != nullptr && !paths->as_object()->empty()) {
    std::string line = "Import aliases: ";
    bool first = true;
    for (const auto& [alias, targets] : *paths->as_object()) {
      std::string target = "?";
      if (const json::Array* list = targets.as_array();
          list != nullptr && !list->empty() && list->front().as_string() != nullptr) {
        target = *list->front().as_string();
      }
      if (!first) line += ", ";
      first = false;
      line += "`" + alias + "` \u2192 `" + target + "`";
    }
    record.conventions.push_back(std::move(line));
  }
  if (const json::Value* target = options->find("target"); target != nullptr && target->as_string() != nullptr) {
    record.conventions.push_back("TypeScript target: " + *target->as_string());
  }
}

void detect_tool_configs(const Path& root, ProjectAnalysis& record) {
  constexpr auto kEslint = std::to_array<std::string_view>(
      {"eslint.config.js", "eslint.config.mjs", "eslint.config.cjs", ".eslintrc.json", ".eslintrc.js", ".eslintrc.cjs",
       ".eslintrc.yml", ".eslintrc.yaml", ".eslintrc"});
  constexpr auto kPrettier = std::to_array<std::string_view>(
      {".prettierrc", ".prettierrc.json", ".prettierrc.js", ".prettierrc.cjs", ".prettierrc.mjs", ".prettierrc.yml",
       ".prettierrc.yaml", "prettier.config.js", "prettier.config.cjs", "prettier.config.mjs"});
  constexpr auto kCommitlint = std::to_array<std::string_view>(
      {".commitlintrc.json", "commitlint.config.js", "commitlint.config.cjs", "commitlint.config.mjs"});
  auto any = [&](const auto& names) {
    for (std::string_view name : names) {
      if (entry_exists(root / name)) return true;
    }
    return false;
  };
  // Stops at the first config found, so the array order decides which file is named when several
  // exist.
  for (std::string_view name : kEslint) {
    if (!entry_exists(root / name)) continue;
    record.conventions.push_back("Linting: ESLint (config: " + std::string(name) + ")");
    break;
  }
  if (any(kPrettier)) record.conventions.emplace_back("Formatting: Prettier");
  if (is_folder(root / ".husky")) record.conventions.emplace_back("Git hooks: Husky");
  if (any(kCommitlint)) record.conventions.emplace_back("Commits: Conventional Commits (Commitlint)");
}

// Names only: the values of an environment template never enter the record.
void read_environment_names(const Path& root, ProjectAnalysis& record) {
  // The first readable template wins and later ones are not opened, even when it holds no names.
  for (std::string_view file : {".env.example", ".env.sample", ".env.template"}) {
    auto text = read_text(root / file);
    if (!text) continue;
    record.env_vars.clear();
    for (std::string_view raw : text_lines(*text)) {
      const std::string_view line = trim_white_space(raw);
      if (line.empty() || line.starts_with('#')) continue;
      // Without an equals sign find gives npos and the whole line becomes the name. "PORT = 3000"
      // gives PORT, and a line that starts with the sign gives an empty name, dropped below.
      const std::string_view name = trim_white_space(line.substr(0, line.find('=')));
      if (!name.empty()) record.env_vars.emplace_back(name);
    }
    return;
  }
}

void note_infrastructure(const Path& root, ProjectAnalysis& record) {
  if (entry_exists(root / "Dockerfile") || entry_exists(root / "docker-compose.yml")) {
    record.architecture_notes.emplace_back("Docker containerization configured");
  }
  if (is_folder(root / ".github/workflows")) record.architecture_notes.emplace_back("GitHub Actions CI/CD");
  if (entry_exists(root / "turbo.json")) {
    // Only ever raised here, so a true set earlier is kept when neither workspace file exists.
    record.has_monorepo = true;
    record.architecture_notes.emplace_back("Turborepo build system");
  }
  if (entry_exists(root / "nx.json")) {
    record.has_monorepo = true;
    record.architecture_notes.emplace_back("Nx workspace");
  }
}

}  // namespace conventions_detail

void read_readme_and_makefile(const Path& root, ProjectAnalysis& record) {
  using namespace conventions_detail;
  // A description already in the record wins, and README.md is then not read at all.
  if (!record.description) record.description = readme_paragraph(root);
  read_makefile_targets(root, record);
}

void detect_conventions_and_infrastructure(const Path& root, ProjectAnalysis& record) {
  using namespace conventions_detail;
  read_typescript_settings(root, record);
  detect_tool_configs(root, record);
  read_environment_names(root, record);
  note_infrastructure(root, record);
}

}  // namespace qz::scaffold::analysis

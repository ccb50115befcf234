/*
 * Builds a plain-text summary of a project from its files and recent commits. build_spec_context
 * runs the block builders in a fixed order and joins their results with blank lines; an optional
 * block with nothing to show is left out. gather_spec_context does this on the blocking pool and,
 * with recall on, takes the paths named in the finished text and appends a recall section for
 * them. A file that cannot be read makes the summary shorter and does not stop it.
 */
#include "documentation/spec_writer/spec_context.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_lines.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/project_walks.hpp"
#include "documentation/spec_writer/spec_paths.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "recall/rorarazivo/context_section.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

using Path = std::filesystem::path;

// The order is the precedence, since the first marker present wins: a project with both
// next.config.js and Cargo.toml is reported as Next.js.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kFrameworkMarkers = {{
    {"next.config.ts", "Next.js"},
    {"next.config.js", "Next.js"},
    {"next.config.mjs", "Next.js"},
    {"vite.config.ts", "Vite"},
    {"vite.config.js", "Vite"},
    {"astro.config.mjs", "Astro"},
    {"nuxt.config.ts", "Nuxt"},
    {"svelte.config.js", "SvelteKit"},
    {"angular.json", "Angular"},
    {"Cargo.toml", "Rust"},
    {"pyproject.toml", "Python"},
    {"requirements.txt", "Python"},
    {"go.mod", "Go"},
}};
// Order decides here too: with pnpm-lock.yaml and package-lock.json side by side the answer is
// pnpm.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLockFiles = {{
    {"pnpm-lock.yaml", "pnpm"},
    {"yarn.lock", "yarn"},
    {"bun.lockb", "bun"},
    {"bun.lock", "bun"},
    {"package-lock.json", "npm"},
}};
const std::vector<std::string> kRouteFileNames = {"page.tsx",  "page.ts",  "page.jsx",    "page.js",
                                                  "route.tsx", "route.ts", "+page.svelte"};
// The heading in claude_md_block spells out the number 100, so the two have to be changed
// together.
constexpr std::size_t kClaudeMdLines = 100;
constexpr std::size_t kListedRoutes = 30;
constexpr std::size_t kListedComponents = 50;

// A path that cannot be examined counts as absent, because the error is dropped and the answer is
// then false.
bool path_exists(const Path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// An unreadable file and one that is not UTF-8 both give none, so callers cannot tell the two
// apart.
std::optional<std::string> read_text(const Path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value() || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string project_name(const std::string& project_path) {
  // Trailing separators and "." components name the folder before them.
  Path path(project_path);
  // "/work/app/./" becomes "/work/app/." and then "/work/app", whose last component is the name.
  // The root folder is its own parent, and the last test keeps the loop from running forever
  // there.
  while ((!path.has_filename() || path.filename() == ".") && path.has_parent_path() && path.parent_path() != path) {
    path = path.parent_path();
  }
  const std::string name = path.filename().string();
  // A path such as "/", "." or ".." has no usable folder name of its own.
  if (name.empty() || name == ".." || name == "." || !is_valid_utf8(name)) return "Unknown";
  return name;
}

// A missing file is stated in the text, while one that exists but cannot be read as UTF-8 drops
// the block altogether.
std::optional<std::string> claude_md_block(const Path& project) {
  const Path file = project / "CLAUDE.md";
  if (!path_exists(file)) return std::string("CLAUDE.md: not found");
  const auto text = read_text(file);
  if (!text) return std::nullopt;
  const auto lines = text_lines(*text);
  std::string block;
  const std::size_t shown = std::min(lines.size(), kClaudeMdLines);
  // A file of exactly 100 lines is shown whole with the plain heading; from 101 on, the heading
  // gives the full count and a closing note says that the text was cut.
  if (lines.size() <= kClaudeMdLines) {
    block = "CLAUDE.md:\n";
  } else {
    block = "CLAUDE.md (first 100 of " + std::to_string(lines.size()) + " lines):\n";
  }
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) block += '\n';
    block += lines[i];
  }
  if (lines.size() > kClaudeMdLines) {
    block += "\n[CLAUDE.md truncated \u2014 request full file with \U0001F4C2 REQUEST_FILES if needed]";
  }
  return block;
}

// Lists the package names of one member of package.json, without their versions. None is returned
// when the file did not parse or the member is missing, not an object or empty.
std::optional<std::string> dependency_block(const std::optional<json::Value>& package, std::string_view member,
                                            std::string_view heading) {
  if (!package) return std::nullopt;
  const json::Value* dependencies = package->find(member);
  if (dependencies == nullptr || !dependencies->is_object() || dependencies->as_object()->empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : *dependencies->as_object()) names.push_back(entry.first);
  // Sorting makes the block independent of the order in the file.
  std::sort(names.begin(), names.end());
  std::string block = std::string(heading) + " (" + std::to_string(names.size()) + "):\n  ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) block += ", ";
    block += names[i];
  }
  return block;
}

// With 33 items and a limit of 30, the first 30 are listed and the last line reads "... and 3
// more". At or below the limit that line is absent.
std::string indented_list(std::string heading, const std::vector<std::string>& items, std::size_t shown_at_most) {
  for (std::size_t i = 0; i < items.size() && i < shown_at_most; ++i) heading += "\n  " + items[i];
  if (items.size() > shown_at_most) heading += "\n  ... and " + std::to_string(items.size() - shown_at_most) + " more";
  return heading;
}

// The first candidate that exists decides the result. Only files directly inside it are listed,
// because the walk is given a depth of 1.
std::optional<std::string> first_folder_block(const Path& project, std::initializer_list<std::string_view> candidates,
                                              std::string_view heading) {
  for (const auto candidate : candidates) {
    const Path folder = project / candidate;
    if (!path_exists(folder)) continue;
    std::vector<std::string> files;
    collect_files_to_depth(folder, 1, folder, files);
    // The search ends here even when the folder has no files; later candidates are tried only when
    // earlier ones do not exist.
    if (files.empty()) return std::nullopt;
    std::sort(files.begin(), files.end());
    // Passing the list's own size as the limit shows every file.
    return indented_list(std::string(heading), files, files.size());
  }
  return std::nullopt;
}

// Uses the first level-one heading and falls back to the file name when there is none or the file
// cannot be read. Repeated marks are removed as well, so "# # Plan" gives "Plan".
std::string spec_entry_title(const Path& file, const std::string& name) {
  if (auto text = read_text(file)) {
    for (const auto line : text_lines(*text)) {
      std::string_view trimmed = trim_white_space(line);
      if (!trimmed.starts_with("# ")) continue;
      while (trimmed.starts_with("# ")) trimmed.remove_prefix(2);
      return std::string(trimmed);
    }
  }
  return name;
}

std::optional<std::string> existing_specs_block(const Path& project) {
  const Path folder = project / "docs" / "specs";
  if (!path_exists(folder)) return std::nullopt;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::string block = "Existing Specs (in docs/specs/):";
  bool any = false;
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) break;
    const Path path = entry->path();
    // The comparison is case-sensitive, so a file ending in ".MD" is not listed.
    if (path.extension() != ".md" || path.filename() == ".md") continue;
    std::string name = path.filename().string();
    // Such a file is still listed, with an empty name in front of its title.
    if (!is_valid_utf8(name)) name.clear();
    block += "\n  " + name + " \u2014 " + spec_entry_title(path, name);
    any = true;
  }
  if (!any) return std::nullopt;
  return block;
}

std::optional<std::string> recent_commits_block(const Path& project) {
  // Git searches parent folders for a repository, so without this test a project inside another
  // repository would show that one's commits.
  if (!path_exists(project / ".git")) return std::nullopt;
  auto log = git::git_stdout_trimmed(project, {"log", "--oneline", "-3"});
  if (!log || log->empty()) return std::nullopt;
  std::string block = "Recent Commits:\n  ";
  // Adds two spaces after each line break so that later commits line up with the first.
  for (const char c : *log) {
    block += c;
    if (c == '\n') block += "  ";
  }
  return block;
}

}  // namespace

// Markers are looked for only directly in the project folder, not in its subfolders.
std::string detect_project_framework(const std::string& project_path) {
  for (const auto& [marker, name] : kFrameworkMarkers) {
    if (path_exists(Path(project_path) / marker)) return std::string(name);
  }
  return "Unknown";
}

std::string build_spec_context(const std::string& project_path) {
  const Path project(project_path);
  std::vector<std::string> blocks;
  blocks.push_back("Project: " + project_name(project_path) + "\nPath: " + project_path);
  blocks.push_back("Framework: " + detect_project_framework(project_path));
  std::string manager = "unknown";
  for (const auto& [file, name] : kLockFiles) {
    if (path_exists(project / file)) {
      manager = name;
      break;
    }
  }
  blocks.push_back("Package Manager: " + manager);
  if (auto block = claude_md_block(project)) blocks.push_back(std::move(*block));

  // Parsed once for both dependency blocks. A missing file or broken JSON leaves it empty, and
  // both blocks are then left out.
  std::optional<json::Value> package;
  if (auto text = read_text(project / "package.json")) {
    if (auto parsed = json::parse(*text); parsed.has_value()) package = std::move(*parsed);
  }
  if (auto block = dependency_block(package, "dependencies", "Dependencies")) blocks.push_back(std::move(*block));
  if (auto block = dependency_block(package, "devDependencies", "Dev Dependencies"))
    blocks.push_back(std::move(*block));

  std::vector<std::string> routes;
  collect_named_files(project, kRouteFileNames, project, routes);
  if (!routes.empty()) {
    // The walk reports files in directory order, so sorting comes first and decides which 30 are
    // shown. The heading still counts all of them.
    std::sort(routes.begin(), routes.end());
    blocks.push_back(indented_list("Routes (" + std::to_string(routes.size()) + "):", routes, kListedRoutes));
  }
  const Path components_folder = project / "src" / "components";
  if (path_exists(components_folder)) {
    std::vector<std::string> components;
    // Two levels are read: Button.tsx and ui/Card.tsx are listed, ui/forms/Field.tsx is not.
    collect_files_to_depth(components_folder, 2, components_folder, components);
    if (!components.empty()) {
      std::sort(components.begin(), components.end());
      blocks.push_back(
          indented_list("Components (" + std::to_string(components.size()) + "):", components, kListedComponents));
    }
  }
  if (auto block = first_folder_block(project, {"src/hooks", "src/lib/hooks"}, "Hooks:")) blocks.push_back(*block);
  if (auto block = first_folder_block(project, {"src/stores", "src/store", "src/lib/stores"}, "Stores:")) {
    blocks.push_back(*block);
  }
  if (auto block = first_folder_block(project, {"src/types", "src/lib/types"}, "Type Definitions:")) {
    blocks.push_back(*block);
  }
  if (auto block = existing_specs_block(project)) blocks.push_back(std::move(*block));
  if (auto block = recent_commits_block(project)) blocks.push_back(std::move(*block));

  std::string text;
  // The separator goes only between blocks, so the text has no blank lines at either end from
  // joining.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += blocks[i];
  }
  return text;
}

boost::asio::awaitable<std::string> gather_spec_context(storage::Database& database, std::string project_path) {
  auto built = co_await rt::run_blocking([&]() -> std::string {
    std::string text = build_spec_context(project_path);
    if (!spec_writer_recall_on()) return text;
    // The paths come from the text just built, so the summary has to be complete before recall is
    // asked about it.
    const auto paths = recall::dedupe_context_paths(extract_spec_paths(text));
    auto appended = recall::append_recall_context_section(database, project_path, text, paths);
    // A failed recall lookup is logged and the plain summary is returned, so recall cannot cost
    // the caller the context.
    if (!appended.has_value()) {
      QZ_LOG_WARN(kSpecWriterLogTarget, "[recall.gather_spec_context] append failed: {}", appended.error().display());
      return text;
    }
    return std::move(*appended);
  });
  // When the pool job itself fails, the summary is built again on the coroutine's own thread,
  // which blocks meanwhile, and recall is left out.
  if (!built.has_value()) co_return build_spec_context(project_path);
  co_return std::move(*built);
}

}  // namespace qz::documentation

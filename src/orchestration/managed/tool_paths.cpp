/*
 * Judges the paths in a tool call's JSON input against the frozen roots of a step. A Glob call
 * first has its patterns tested as text; then the project and worktree roots are made canonical
 * and the tool name picks which of them apply. Each collected path is joined to the base root,
 * matched to a root as written, checked for symbolic links below that root, and only then made
 * canonical and compared with the canonical roots and the optional write scope. The first path
 * that fails ends the check.
 */
#include "orchestration/managed/tool_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_set>

#include "core/white_space.hpp"

namespace qz::orchestration::managed {
namespace {

namespace fs = std::filesystem;

// Every field present is collected, not just the first, so a call giving both `file_path` and
// `cwd` has both judged.
constexpr std::string_view kPathFields[] = {"file_path", "filePath", "notebook_path", "notebookPath",
                                            "path",      "directory", "cwd"};

// A name listed here is held to the base root and the write scope; any other name gets the wider
// read roots.
bool is_write_tool(std::string_view tool) { return tool == "Write" || tool == "Edit" || tool == "NotebookEdit"; }

bool may_name_no_path(std::string_view tool) {
  return tool == "LS" || tool == "Glob" || tool == "Grep" || tool == "ListDirectory";
}

// Parent components are refused rather than resolved because the prefix test compares names only:
// `/w/../etc` would otherwise count as lying under `/w`.
bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Whether `prefix` is a component-wise prefix of `path`.
bool is_component_prefix(const fs::path& prefix, const fs::path& path) {
  // Comparing whole components keeps `/work/app` from matching `/work/application/x`, which a
  // plain string prefix test would accept.
  auto p = path.begin();
  for (auto it = prefix.begin(); it != prefix.end(); ++it, ++p) {
    if (it->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *it) return false;
  }
  return true;
}

std::size_t component_count(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Either key may hold an array or a single object. Array items are passed on whatever their type,
// so the visitor itself has to ignore those that are not objects.
template <class Visit>
void visit_nested(const json::Value& input, const Visit& visit) {
  for (std::string_view nested : {std::string_view("rawInput"), std::string_view("locations")}) {
    const json::Value* value = input.find(nested);
    if (value == nullptr) continue;
    if (const json::Array* items = value->as_array()) {
      for (const auto& item : *items) visit(item);
    } else if (value->is_object()) {
      visit(*value);
    }
  }
}

// One entry per `pattern` field; none for an invalid one.
void collect_glob_patterns(const json::Value& input, std::vector<std::optional<std::string>>& out) {
  if (!input.is_object()) return;
  if (const json::Value* pattern = input.find("pattern"); pattern != nullptr) {
    const std::string* text = pattern->as_string();
    const std::string_view trimmed = text != nullptr ? trim_white_space(*text) : std::string_view();
    // A blank or non-string pattern is kept as an empty optional instead of being dropped, so that
    // the caller refuses the call even when another pattern is valid.
    out.push_back(trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
  }
  visit_nested(input, [&out](const json::Value& nested) { collect_glob_patterns(nested, out); });
}

// Besides a leading slash, a home shorthand such as `~/x` and a drive prefix such as `C:` count as
// rooted.
bool rooted_text(std::string_view piece) {
  return piece.starts_with('/') || piece.starts_with('~') || (piece.size() >= 2 && piece[1] == ':');
}

// Works on text alone, in two passes. The first splits at slashes and refuses a `..` component, so
// `a/../b` fails while `a..b` passes. The second splits at braces, bars, parentheses and commas to
// find rooted alternatives: `{src,/etc}` gives an empty piece, `src` and `/etc}`, and the last one
// refuses the pattern. Backslashes become slashes first so that both spellings meet the same
// tests.
bool glob_pattern_allowed(std::string pattern) {
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  if (rooted_text(pattern)) return false;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    const std::size_t end = std::min(pattern.find('/', start), pattern.size());
    if (std::string_view(pattern).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  start = 0;
  while (start <= pattern.size()) {
    const std::size_t end = std::min(pattern.find_first_of("{|(,", start), pattern.size());
    const std::string_view piece = trim_white_space_start(std::string_view(pattern).substr(start, end - start));
    if (!piece.empty() && rooted_text(piece)) return false;
    start = end + 1;
  }
  return true;
}

// `fs::canonical` needs an existing path, so a root that has vanished gives an error here, with
// `what` as the start of its text.
Result<fs::path, std::string> canonical_root(const std::string& path, std::string_view what) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return fail(std::string(what) + error.message());
  return canonical;
}

// Turns the scope entries into canonical path strings under the base, so with base `/w` the entry
// `src/a.cpp` becomes `/w/src/a.cpp`. The caller looks for an exact match, so an entry naming a
// directory does not admit the files inside it. An entry need not exist yet, but one reached
// through a symbolic link makes the whole scope an error.
Result<std::unordered_set<std::string>, std::string> resolve_write_scope(const std::vector<std::string>& entries,
                                                                         const fs::path& base) {
  std::unordered_set<std::string> keys;
  for (const auto& entry : entries) {
    const fs::path relative(entry);
    if (relative.is_absolute() || has_parent_component(relative)) {
      return fail(std::string("frozen managed writeScope contains an invalid path"));
    }
    const fs::path joined = base / relative;
    QZ_TRY_VOID(check_managed_path_links(base, joined));
    QZ_TRY(const fs::path canonical, canonicalize_managed_tool_path(joined));
    keys.insert(canonical.string());
  }
  return keys;
}

}  // namespace

void collect_tool_input_paths(const json::Value& input, std::vector<std::string>& out) {
  if (!input.is_object()) return;
  for (std::string_view field : kPathFields) {
    const json::Value* value = input.find(field);
    const std::string* text = value != nullptr ? value->as_string() : nullptr;
    if (text == nullptr) continue;
    const std::string_view trimmed = trim_white_space(*text);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  // Recursion handles nesting at any depth; the object test at the top stops it at plain strings
  // or numbers inside an array.
  visit_nested(input, [&out](const json::Value& nested) { collect_tool_input_paths(nested, out); });
}

Result<void, std::string> check_managed_path_links(const fs::path& root, const fs::path& path) {
  if (!is_component_prefix(root, path)) {
    return fail(std::string("managed tool path is not lexically rooted in its frozen workspace"));
  }
  // Moves past the root's own components, so the root may itself be or contain a link; only what
  // lies below it is inspected.
  auto rest = path.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->empty()) ++rest;
  }
  fs::path prefix = root;
  for (; rest != path.end(); ++rest) {
    if (rest->empty()) continue;
    prefix /= *rest;
    struct stat info {};
    // `lstat` looks at the link itself rather than its target, so a dangling link is still found.
    if (::lstat(prefix.c_str(), &info) != 0) {
      // Once a component is missing, or its parent is not a directory, nothing deeper can exist
      // and so no link can follow.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail("cannot inspect managed tool path component " + prefix.string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      return fail("managed tool path contains a symlink or reparse component at " + prefix.string());
    }
  }
  return {};
}

// For a missing path, walks up until an ancestor exists, gathering names leaf first and appending
// them in reverse. With only `/w/a` present, `/w/a/b/c.txt` gathers `c.txt` and `b`, then yields
// the canonical `/w/a` followed by `b/c.txt`. A missing path that ends in a separator has an empty
// file name and fails.
Result<fs::path, std::string> canonicalize_managed_tool_path(const fs::path& path) {
  if (has_parent_component(path)) return fail(std::string("managed tool paths cannot contain parent traversal"));
  std::error_code error;
  if (fs::exists(path, error)) {
    fs::path canonical = fs::canonical(path, error);
    if (error) return fail("cannot canonicalize managed tool path: " + error.message());
    return canonical;
  }
  std::vector<fs::path> names;
  fs::path current = path;
  while (true) {
    fs::path name = current.filename();
    if (name.empty()) return fail(std::string("managed tool path has no existing ancestor"));
    names.push_back(std::move(name));
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return fail(std::string("managed tool path has no existing ancestor"));
    current = std::move(parent);
    error.clear();
    if (fs::exists(current, error)) break;
  }
  fs::path canonical = fs::canonical(current, error);
  if (error) return fail("cannot canonicalize managed tool ancestor: " + error.message());
  for (auto it = names.rbegin(); it != names.rend(); ++it) canonical /= *it;
  return canonical;
}

Result<bool, std::string> check_managed_tool_paths(const FrozenStepProfile& profile, std::string_view tool_name,
                                                   const json::Value* tool_input) {
  if (tool_name == "Glob" && tool_input != nullptr) {
    std::vector<std::optional<std::string>> patterns;
    collect_glob_patterns(*tool_input, patterns);
    // A Glob input must carry at least one pattern, and every one found must pass.
    if (patterns.empty()) return false;
    for (const auto& pattern : patterns) {
      if (!pattern || !glob_pattern_allowed(*pattern)) return false;
    }
  }
  QZ_TRY(const fs::path project_root,
         canonical_root(profile.project_path, "cannot canonicalize frozen project root: "));
  std::optional<fs::path> worktree_root;
  if (profile.worktree_path) {
    QZ_TRY(worktree_root, canonical_root(*profile.worktree_path, "cannot canonicalize frozen worktree root: "));
  }
  // Relative paths and scope entries are resolved against the worktree when there is one,
  // otherwise against the project.
  const fs::path base = worktree_root.value_or(project_root);

  std::set<fs::path> lexical_roots;
  std::set<std::string> root_keys;
  std::optional<std::unordered_set<std::string>> scope_keys;
  if (is_write_tool(tool_name)) {
    if (profile.isolation == "worktree" && !profile.worktree_path) {
      return fail(std::string("managed worktree writer has no execution checkout"));
    }
    // The root goes in both as the profile spells it and in canonical form, so a path written
    // either way can match. With a worktree, the project root is left out and writes there are
    // refused.
    lexical_roots.insert(fs::path(profile.worktree_path.value_or(profile.project_path)));
    lexical_roots.insert(base);
    root_keys.insert(base.string());
    if (profile.write_scope) {
      // An absent scope leaves writes limited by the root alone, whereas a present but empty one
      // refuses every write.
      QZ_TRY(scope_keys, resolve_write_scope(*profile.write_scope, base));
    }
  } else {
    lexical_roots.insert(fs::path(profile.project_path));
    lexical_roots.insert(project_root);
    root_keys.insert(project_root.string());
    if (profile.worktree_path) {
      lexical_roots.insert(fs::path(*profile.worktree_path));
      lexical_roots.insert(*worktree_root);
      root_keys.insert(worktree_root->string());
    }
  }

  std::vector<std::string> candidates;
  if (tool_input != nullptr) collect_tool_input_paths(*tool_input, candidates);
  // Without a path, only the listing and search tools may go on; a Write or Read that names none
  // is refused.
  if (candidates.empty()) return may_name_no_path(tool_name);

  for (const auto& candidate : candidates) {
    const fs::path written(candidate);
    if (has_parent_component(written)) return false;
    const fs::path path = written.is_absolute() ? written : base / written;
    const fs::path* chosen = nullptr;
    for (const auto& root : lexical_roots) {
      if (!is_component_prefix(root, path)) continue;
      // Takes the deepest matching root. With roots `/p` and `/p/wt`, the path `/p/wt/a` is
      // matched to `/p/wt`, so only `a` is tested for links.
      if (chosen == nullptr || component_count(root) >= component_count(*chosen)) chosen = &root;
    }
    if (chosen == nullptr) return false;
    // Has to come before canonicalization, which follows links and would hide them, and which
    // treats a dangling link as a missing file.
    if (!check_managed_path_links(*chosen, path).has_value()) return false;
    QZ_TRY(const fs::path canonical, canonicalize_managed_tool_path(path));
    const bool under_root = std::any_of(root_keys.begin(), root_keys.end(), [&canonical](const std::string& key) {
      return is_component_prefix(fs::path(key), canonical);
    });
    if (!under_root) return false;
    if (scope_keys && !scope_keys->contains(canonical.string())) return false;
  }
  return true;
}

}  // namespace qz::orchestration::managed

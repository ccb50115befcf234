/*
 * Works out which files a plan node may write and whether two writers could touch the same one.
 * node_write_scope passes each authored path through normalize_scope_path, then sorts and
 * deduplicates the list. scopes_conflict depends on that order for its merge walk, and
 * writers_conflict joins the two for a pair of nodes.
 */
#include "orchestration/plan/write_scope.hpp"

#include <algorithm>

#include "core/white_space.hpp"
#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_writer(const json::Value& node) {
  const json::Value* workspace = node.find("workspace");
  if (workspace == nullptr) return false;
  const std::string* access = string_member(*workspace, "access");
  return access != nullptr && *access == "write";
}

std::optional<std::string> normalize_scope_path(std::string_view text) {
  const std::string_view path = trim_white_space(text);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // Tested before the split because the split drops empty components: "/a" would otherwise pass as
  // the relative path "a".
  if (is_separator(path.front()) || is_separator(path.back())) return std::nullopt;
  if (path.find_first_of("*?[]{}") != std::string_view::npos) return std::nullopt;
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return std::nullopt;

  std::string normalised;
  std::size_t start = 0;
  // The last component ends at the size, which sets start one past it and stops the loop.
  // "src//./a.cpp" splits into "src", "", "." and "a.cpp" and gives "src/a.cpp".
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") {
      if (!normalised.empty()) normalised.push_back('/');
      normalised += component;
    }
    start = end + 1;
  }
  // Reached with nothing left for a path such as ".", which names no file.
  if (normalised.empty()) return std::nullopt;
  return normalised;
}

Result<WriteScope> node_write_scope(const json::Value& node) {
  const json::Value* workspace = node.find("workspace");
  // Must come before the writer test: is_writer is false for a missing workspace too, and would
  // turn this unrestricted scope into an empty one.
  if (workspace == nullptr || !workspace->is_object()) return WriteScope{.unrestricted = true, .paths = {}};
  if (!is_writer(node)) return WriteScope{};
  const json::Value* scope = workspace->find("writeScope");
  if (scope == nullptr || scope->is_null()) return WriteScope{.unrestricted = true, .paths = {}};
  const json::Array* items = scope->as_array();
  if (items == nullptr) return refuse("V2 workspace.writeScope must be an array or null");
  WriteScope result;
  result.paths.reserve(items->size());
  for (const json::Value& item : *items) {
    const std::string* text = item.as_string();
    std::optional<std::string> path = text != nullptr ? normalize_scope_path(*text) : std::nullopt;
    if (!path) return refuse("V2 workspace.writeScope contains an invalid path");
    result.paths.push_back(std::move(*path));
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first. Both work on
  // normalised paths, so "a/b" and "a//b" become one entry.
  std::sort(result.paths.begin(), result.paths.end());
  result.paths.erase(std::unique(result.paths.begin(), result.paths.end()), result.paths.end());
  return result;
}

Result<bool> writers_conflict(const json::Value& a, const json::Value& b) {
  // Settled before any scope is read, because scopes_conflict counts an empty scope as a conflict
  // and a read-only node would wrongly clash with every writer.
  if (!is_writer(a) || !is_writer(b)) return false;
  QZ_TRY(const WriteScope first, node_write_scope(a));
  QZ_TRY(const WriteScope second, node_write_scope(b));
  return scopes_conflict(first, second);
}

bool scopes_conflict(const WriteScope& first, const WriteScope& second) {
  if (first.unrestricted || second.unrestricted) return true;
  if (first.paths.empty() || second.paths.empty()) return true;
  // Both sorted: one merge walk finds a shared path.
  auto i = first.paths.begin();
  auto j = second.paths.begin();
  while (i != first.paths.end() && j != second.paths.end()) {
    if (*i == *j) return true;
    // The smaller path cannot appear later in the other sorted list, so it can be passed over. For
    // [a, c] and [b, c] the walk skips a, then b, and meets at c.
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

}  // namespace qz::orchestration::plan

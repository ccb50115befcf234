#pragma once
// Workspace access and write scopes of plan nodes.
//
// A node is a writer exactly when its `workspace.access` is the string
// "write". Its write scope is unrestricted (no workspace object, or a writer
// whose `writeScope` is absent or null: a broad writer), the empty set (a
// workspace that is not a writer's, or an empty `writeScope`), or a set of
// normalised file paths. Normalised paths are relative, '/'-separated (an
// authored backslash separates too), without empty, "." or ".." components,
// compared byte for byte and case-sensitively; a path names one file, never a
// directory prefix. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::orchestration::plan {

struct WriteScope {
  bool unrestricted = false;
  // Sorted, each normalised path once; empty when unrestricted.
  std::vector<std::string> paths;
};

[[nodiscard]] bool is_writer(const json::Value& node);

// Refuses "V2 workspace.writeScope contains an invalid path" (an element that
// is not a string or not a valid path) and "V2 workspace.writeScope must be
// an array or null".
Result<WriteScope> node_write_scope(const json::Value& node);

// The normalised form of one authored scope path, nothing when it is not a
// valid scope path (blank, NUL, a leading or trailing separator, a glob
// character, a drive-absolute prefix such as C:/, a ".." component, or no
// component left). "C:x" stays "C:x".
[[nodiscard]] std::optional<std::string> normalize_scope_path(std::string_view text);

// Whether two writers with these scopes may change the same file: either is
// unrestricted, either names no file, or they share a path.
[[nodiscard]] bool scopes_conflict(const WriteScope& a, const WriteScope& b);

// Two writers conflict when either is broad, either names no file, or they
// share a path; a node that is not a writer never conflicts. Errors of
// node_write_scope (a first) pass through.
Result<bool> writers_conflict(const json::Value& a, const json::Value& b);

}  // namespace qz::orchestration::plan

#pragma once
// Where a workspace keeps its project documentation (docs/documentation
// below the workspace root), resolved and checked (created on request), and
// the scan that reads the documents there, which the documentation feature
// hands in.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "documentation/documentation_context.hpp"

namespace qz::documentation {

struct DocumentationRoot {
  std::filesystem::path workspace;  // canonical
  std::filesystem::path folder;     // workspace / docs / documentation; may not exist
};

// Failures (display texts): "invalid documentation path: workspace root is
// empty or contains NUL", "... workspace root {path} cannot be opened:
// {error}", "... workspace root {path} is not a directory", "... {path}
// cannot be a symlink" (docs or docs/documentation a link), "...
// documentation root {path} is not a directory", "... documentation root
// {path} cannot be a symlink", "... documentation root escapes the
// workspace", and "documentation I/O failed: {error}" when metadata cannot
// be read or the folder cannot be created. A missing folder is no failure:
// without `create` nothing is made; with it the folder and its missing
// parents are created. Blocking.
Result<DocumentationRoot, std::string> resolve_documentation_root(std::string_view workspace, bool create = false);

// Walks `relative` ("/" or "\" separated) below `base`, refusing a link at
// any existing component: "invalid documentation path: {path} cannot be a
// symlink", "invalid documentation path: invalid documentation root
// component" for a component that is not a plain name, "documentation I/O
// failed: {error}" when metadata cannot be read. Missing components pass.
Result<void, std::string> check_documentation_components(const std::filesystem::path& base,
                                                         std::string_view relative);

// The documents of a resolved, existing documentation folder in relative
// path order, or the failure's display text. Blocking.
using DocumentationScan = std::function<Result<std::vector<CataloguedDocument>, std::string>(const DocumentationRoot&)>;

// A scan that finds no documents (for tests of the blocks' callers).
[[nodiscard]] DocumentationScan empty_documentation_scan();

}  // namespace qz::documentation

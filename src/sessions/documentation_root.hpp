#pragma once
// Where a workspace keeps its project documentation (docs/documentation
// below the workspace root), resolved without creating anything, and the
// scan that reads the documents there. The documentation feature that
// writes and parses documents is not part of this build: its scan reads no
// documents yet, so the prompt blocks built from it stay empty.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "sessions/documentation_context.hpp"

namespace qz::sessions {

struct DocumentationRoot {
  std::filesystem::path workspace;  // canonical
  std::filesystem::path folder;     // workspace / docs / documentation; may not exist
};

// Failures (display texts): "invalid documentation path: workspace root is
// empty or contains NUL", "... workspace root {path} cannot be opened:
// {error}", "... workspace root {path} is not a directory", "...
// documentation root {path} is not a directory", "... documentation root
// {path} cannot be a symlink", "... documentation root escapes the
// workspace", and "documentation I/O failed: {error}" when the folder's
// metadata cannot be read. A missing folder is no failure. Blocking.
Result<DocumentationRoot, std::string> resolve_documentation_root(std::string_view workspace);

// The documents of a resolved, existing documentation folder in relative
// path order, or the failure's display text. Blocking.
using DocumentationScan = std::function<Result<std::vector<CataloguedDocument>, std::string>(const DocumentationRoot&)>;

// The scan of this build: no documents.
[[nodiscard]] DocumentationScan empty_documentation_scan();

}  // namespace qz::sessions

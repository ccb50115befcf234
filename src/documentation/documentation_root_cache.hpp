#pragma once
// The documentation roots of recent workspaces, kept with the identities of
// the folders they were resolved through, so that a reader that resolves the
// same workspace again (every prompt's documentation brief does) makes
// two or three stat calls instead of the whole resolution, with its link
// reads of every component of the workspace path.
//
// A kept root stands while the workspace path and its canonical form still
// lead to the same directory (device and inode) and `docs` and
// `docs/documentation` below it are what they were, entry by entry: missing,
// or the same directory, never a link. Each of those is looked at without
// following a link, so a folder swapped for a link, removed or made is seen
// by the next resolution. Only successful resolutions in which both are
// missing or plain directories are kept; every failure is resolved again, so
// its text is the resolution's own.
//
// Bounded to a few workspaces. The lock is a leaf, held only for a look-up or
// an insertion.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "documentation/documentation_root.hpp"

namespace qz::documentation {

inline constexpr std::size_t kMaxCachedDocumentationRoots = 16;

struct ReadableDocumentationRoot {
  DocumentationRoot root;
  // Whether `root.folder` is an existing directory.
  bool folder_exists = false;
};

// resolve_documentation_root(workspace) (nothing is created), with the
// folder's existence, from the kept root when it still stands. Blocking.
Result<ReadableDocumentationRoot, std::string> resolve_documentation_root_for_reading(std::string_view workspace);

}  // namespace qz::documentation

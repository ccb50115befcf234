#pragma once
// The pathspecs git receives for a selection of changed paths.

#include <string>
#include <vector>

#include "git/changes/git_changes.hpp"

namespace qz::git {

// The paths in order without repeats, each followed by the source path of
// its rename or copy entry (the first entry with that path), so that
// staging, unstaging or diffing a rename moves both of its halves. A path
// without an entry stands alone. Meant to follow "--" with
// "--literal-pathspecs" set.
[[nodiscard]] std::vector<std::string> expand_rename_sources(const std::vector<std::string>& paths,
                                                             const std::vector<GitChangeEntry>& files);

}  // namespace qz::git

#pragma once
// Applying one hunk to a private copy of the index, never to the live one:
// the copy sits beside the live index (so split-index files resolve), the
// patch in the per-user temp folder, and both are deleted again on every
// path. The live index is only read (as the snapshot the caller took).
// Blocking (git, file system).

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "git/index/index_publication.hpp"
#include "git/index/index_snapshot.hpp"

namespace qz::git {

// Seeds the private index with the snapshot (no file when the snapshot has
// none), records its tree, runs `git apply --cached [--reverse] --recount
// --whitespace=nowarn -- <patch>` on it and records the new tree and bytes.
// Failure texts: "The Git index path has no parent directory.", "Couldn't
// create a temporary Git index: {}", "Couldn't seed the temporary Git index:
// {}", "Couldn't initialize an empty Git index: {}", "Couldn't create a
// temporary hunk patch: {}", "Couldn't write the temporary hunk patch: {}",
// git's own words ("git apply --cached failed" when it gave none),
// "Couldn't read the prepared Git index: {}".
Result<PreparedIndex, std::string> prepare_hunk_index(const std::filesystem::path& repo, const IndexSnapshot& snapshot,
                                                      std::string_view patch, bool reverse);

}  // namespace qz::git

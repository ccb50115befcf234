#pragma once
// The uncommitted entries of a Team workspace as git lists them with NUL
// separators, so that names are never quoted or escaped: a non-ASCII name
// reads as itself, and only a real rename or copy has an original path (an
// untracked file named "a -> b.txt" is one plain entry). Blocking: runs git.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::team {

struct TeamDirtyEntry {
  std::string path;
  std::optional<std::string> original;  // a rename's or copy's source
  // "old -> new" for a rename, else the path.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const TeamDirtyEntry&, const TeamDirtyEntry&) = default;
};

// Entries of `git status --porcelain=v1 -z --untracked-files=all` in git's
// order. "The workspace is not a Git repository." or "Git could not inspect
// the workspace: {stderr}".
Result<std::vector<TeamDirtyEntry>, std::string> scan_workspace_dirty_entries(const std::filesystem::path& folder);
// The same scan as display texts.
Result<std::vector<std::string>, std::string> list_workspace_dirty_entries(const std::filesystem::path& folder);

// Reads the NUL-separated listing itself.
[[nodiscard]] std::vector<TeamDirtyEntry> parse_porcelain_z(std::string_view listing);

// An entry lies within the scopes when its path, or a rename's source,
// matches one of them.
[[nodiscard]] bool dirty_entry_in_scopes(const TeamDirtyEntry& entry, const std::vector<std::string>& scopes);

}  // namespace qz::team

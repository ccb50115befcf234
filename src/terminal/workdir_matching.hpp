#pragma once
// Which terminals can touch a place: a terminal can write everything below
// its working directory and every checkout of the repository that directory
// belongs to. Paths compare by whole components of their bytes (no case
// folding), first as given, then in their canonical (realpath) forms.
// Blocking: may touch the file system and run git.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qz::terminal {

// The working-directory text of a session's terminal with none recorded.
inline constexpr std::string_view kCwdUnavailable = "<cwd unavailable>";

// True when both are absolute and `path` starts with `root`, else when their
// canonical forms do; false when either cannot be resolved.
[[nodiscard]] bool path_within(const std::string& path, const std::string& root);

// Equal, or one inside the other (as given, then canonical), or, failing
// both, checkouts sharing one git common directory.
[[nodiscard]] bool workdir_overlaps_repository(const std::string& workdir, const std::string& repository);

// A terminal of the session always (with its directory, or "<cwd
// unavailable>"); another terminal when its directory overlaps a repository
// path that is not blank.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> repository_write_candidate(
    const std::unordered_map<std::string, std::string>& workdirs, const std::unordered_set<std::string>& session_ids,
    const std::vector<std::string>& repository_paths, const std::string& terminal_id);

}  // namespace qz::terminal

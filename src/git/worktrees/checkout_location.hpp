#pragma once
// Where a folder sits in its repository: its canonical form, its git common
// folder and its prefix below the top of its checkout, each answered from
// the repository facts of an open RepositoryFactsScope when there is one.
// Blocking (git).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// The canonical form of an existing directory; "{label} does not exist:
// {path}" or "Cannot resolve {label}: {error}".
Result<std::filesystem::path, std::string> canonicalize_labeled(const std::filesystem::path& path,
                                                               std::string_view label);

// The canonical git common folder of a checkout. Failures: "Git workspace
// path is not valid UTF-8", git's own error, "Git common directory is not
// valid UTF-8", "Git did not report a common repository directory",
// "Cannot resolve Git common directory: {error}".
Result<std::filesystem::path, std::string> resolve_git_common_dir(const std::filesystem::path& checkout);

// The folder's path inside its repository ("git rev-parse --show-prefix"),
// "/"-separated (a backslash stays, part of a name), without a trailing
// separator, empty at the top.
Result<std::string, std::string> read_project_prefix(const std::filesystem::path& folder);

}  // namespace qz::git

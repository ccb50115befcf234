#pragma once
// A fingerprint of a repository's own configuration (its local config file
// only), so that a reviewed picture of remotes and upstreams can be told
// stale before an operation acts on it. Blocking: call from the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The SHA-256 (64 lower-case hex digits) of "git config --local --null
// --list" exactly as git printed it: git's order and every byte count. A
// failed read is kind unknown, "Couldn't fingerprint repository Git
// configuration.", with the runner's text or git's standard error (URL
// credentials masked) as raw; there is no partial fingerprint.
Result<std::string, GitOpError> fingerprint_git_config(const std::filesystem::path& repository);

}  // namespace qz::git

#pragma once
// The per-user folder for git's short-lived private files (snapshot
// indexes, hunk patches): "<temp>/quillarbor-<uid>", mode 0700, refused
// when it is a link, belongs to someone else or is open to others.

#include <filesystem>

#include "core/result.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> private_git_temp_folder();

}  // namespace qz::git

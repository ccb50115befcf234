#pragma once
// Reading a file of git's own folder that someone else may have replaced:
// opened without blocking (a FIFO answers at once), its type and size taken
// from the open descriptor, regular files only.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::git {

// The whole content, following a link at the name. Fails with the file
// system's text ("... is not a regular file" for anything else).
Result<std::string, std::string> read_regular_file_without_blocking(const std::filesystem::path& path);

}  // namespace qz::git

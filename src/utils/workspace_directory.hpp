#pragma once
// The canonical form of a workspace directory, as it is stored in process
// ownership records and compared by clean-up: absolute, links resolved, as
// UTF-8 text (ill-formed bytes of the path replaced by U+FFFD).
//
// Failure texts (the path as noted):
//   "<path> (<error>)"                          the path could not be canonicalised
//   "<canonical path> is not a directory"
//   "<path> is not an absolute path"
//   "<path> escapes its filesystem root"
//   "<normalised path> has no existing directory ancestor"
//
// Blocking (file-system calls); pure otherwise; callable from any thread.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::utils {

// The canonical form of an existing directory.
Result<std::string, std::string> resolve_existing_directory(std::string_view path);

// Like resolve_existing_directory, but an absolute path that does not exist
// yet is accepted when an ancestor exists: the path is normalised lexically
// ("." dropped, ".." removes the previous component), its first existing
// ancestor is canonicalised and the missing components are appended.
// Nothing is created on disk.
Result<std::string, std::string> resolve_workspace_directory(std::string_view path);

}  // namespace qz::utils

#pragma once
// `quillarbor --version` (or `-V`): prints "Quillarbor core <version>" and
// exits 0. Reads nothing and creates nothing.

#include <optional>
#include <span>

namespace qz::lib {

// Returns nullopt unless the first argument is exactly `--version` or `-V`;
// otherwise prints the version line to standard output and returns 0.
std::optional<int> run_version_mode(std::span<const char* const> args);

}  // namespace qz::lib

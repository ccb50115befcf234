#pragma once
// A short text that changes whenever a project's build inputs change: every
// file below the project (outside dependency, output and VCS folders) with
// its size and modification time, condensed with SipHash-1-3. Two signatures
// taken at different times tell whether any file was added, removed, resized
// or touched in between. Reads only metadata; never follows a link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::terminal {

// The walk stops once it holds this many files.
inline constexpr std::size_t kBuildInputFileLimit = 50'000;

struct BuildInputFile {
  std::string relative_path;  // below the walked folder, '/'-separated
  // Absent when the file's metadata could not be read.
  std::optional<std::uint64_t> size{};
  // Modification time since the Unix epoch: whole seconds and the nanoseconds
  // within them; absent too for a time before 1970.
  std::optional<std::pair<std::int64_t, std::int64_t>> modified{};
};

// Appends every entry below `root` that is neither a folder nor a link, in
// directory-name order, descending depth first into every folder except
// ".git", "node_modules", "target", "dist", "build", ".next", "coverage",
// ".venv" and "venv" (in any ASCII case) and never into a link; unreadable
// folders and entries are left out. Stops at kBuildInputFileLimit files.
void collect_build_input_files(const std::filesystem::path& root, std::vector<BuildInputFile>& files);

// "fs:" + 16 lower-case hex digits; "" when the path cannot be resolved or is
// not a folder. Never fails. The message hashed: the file count, then per
// file in component order its path (components, then a word of their
// lengths), its size and its modification time in nanoseconds (16 bytes),
// every integer little-endian.
[[nodiscard]] std::string compute_workspace_build_signature(const std::filesystem::path& project_path);

}  // namespace qz::terminal

#pragma once
// Sharing the project's git-ignored environment files (".env", ".env.*")
// into a session workspace: each as a symlink to the project's file, or a
// copy when no usable link can be made. Blocking (git, file system).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::worktree {

enum class EnvFileOutcome : std::uint8_t {
  kLinked,          // a symlink that resolves to the project's file
  kCopied,          // an independent copy
  kAlreadyPresent,  // the workspace had an entry there; left alone
  kFailed,          // nothing usable was provisioned
};
[[nodiscard]] std::string_view env_outcome_name(EnvFileOutcome outcome);

// Whether a file name (no folder) is an environment file's: ".env" or
// ".env.<anything>".
[[nodiscard]] inline bool is_env_file_name(std::string_view name) {
  return name == ".env" || name.starts_with(".env.");
}

// At most this many environment files are shared into one workspace.
inline constexpr std::size_t kMaxSharedEnvFiles = 32;

// One run of "git ls-files --others --ignored --exclude-standard
// --directory" in a checkout: its output when git exited 0, else nothing.
// Read once when a session worktree is made, it serves both the sharing of
// the environment files and the agent's worktree policy text.
struct IgnoredListing {
  std::optional<std::string> output = std::nullopt;
};
[[nodiscard]] IgnoredListing read_ignored_listing(const std::filesystem::path& checkout);

// The checkout's ignored, untracked ".env" / ".env.*" files as git prints
// them (relative, "/"-separated), sorted by bytes, the first 32. Files in a
// wholly ignored folder are not listed. Empty on any failure.
[[nodiscard]] std::vector<std::string> list_ignored_env_files(const std::filesystem::path& checkout);
// The same from a listing already read.
[[nodiscard]] std::vector<std::string> ignored_env_files_of(const IgnoredListing& listing);

// `destination` as a symlink to `source` when that works and can be read
// through, else a copy of it (kCopied). The destination's folder must exist.
Result<EnvFileOutcome, IoError> link_or_copy_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination);

// One relative file from the project into the workspace.
[[nodiscard]] EnvFileOutcome provision_env_file(const std::filesystem::path& project,
                                                const std::filesystem::path& workspace, std::string_view relative);

}  // namespace qz::worktree

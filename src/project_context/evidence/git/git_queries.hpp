#pragma once
// The git provider's read-only questions to git: one query (its trimmed
// output, or nothing on any failure) and the operation a repository is in
// the middle of (the working tree comes from the live state). Every run
// goes through the contained runner with a time limit. Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qz::project_context {

struct GitQueryOptions {
  // The git to start; the one on the search path when absent.
  std::optional<std::filesystem::path> program = std::nullopt;
  std::chrono::milliseconds query_limit{5000};
  std::chrono::milliseconds status_limit{2000};
  std::chrono::milliseconds log_limit{20000};
};

// The output decoded (ill-formed UTF-8 replaced) and trimmed; nothing when git
// could not run, timed out, exited non-zero or printed nothing.
[[nodiscard]] std::optional<std::string> run_git_query(const std::filesystem::path& root, std::vector<std::string> args,
                                                       const GitQueryOptions& options);

// The whole standard output of a run that exited 0; nothing otherwise.
[[nodiscard]] std::optional<std::string> run_git_read(const std::filesystem::path& root, std::vector<std::string> args,
                                                      std::chrono::milliseconds limit, const GitQueryOptions& options);

// "rebase", "merge", "cherry_pick", "revert" or "bisect" by the marker files
// of the git folder; nothing when none is there.
[[nodiscard]] std::optional<std::string> detect_git_operation(const std::filesystem::path& git_dir);

}  // namespace qz::project_context

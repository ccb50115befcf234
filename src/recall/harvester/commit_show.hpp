#pragma once
// One commit as the harvester reads it: `git show` with a header that ends in
// a sentinel line, parsed into the commit's identity, author, time, message
// and one record per changed file (added and removed lines, full patch).
//
// Paths come from each section's "+++ b/" line ("--- a/" for a deletion),
// with git's quoting of unusual names switched off, so names with blanks and
// non-ASCII letters arrive as they are. Blocking: runs git.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

enum class FileChangeKind : std::uint8_t { kAdded, kModified, kDeleted, kRenamed };

struct CommitFileDiff {
  std::string path;
  std::vector<std::string> added = {};    // "+" lines without the "+", "+++" excluded
  std::vector<std::string> removed = {};  // "-" lines without the "-", "---" excluded
  std::string patch = {};                 // the section's lines, each ending in a line feed
  FileChangeKind kind = FileChangeKind::kModified;
};

struct GitCommitInfo {
  std::string hash = {};
  std::string author_name = {};
  std::string author_email = {};
  std::string subject = {};  // the message's first line
  std::string message = {};  // trailing empty lines removed
  std::vector<CommitFileDiff> files = {};
  time::TimePoint timestamp{};  // the author date in UTC
};

// The sentinel line that ends the header part of the output.
inline constexpr std::string_view kCommitHeaderSentinel = "___RECALL_GIT_HEADER_END___";

// Only a full object name (40 or 64 hexadecimal digits) is read: anything
// else could be taken by git as a revision expression or an option.
// "empty commit hash", "rejected suspicious git ref: \"…\"" (config kind).
[[nodiscard]] Result<void, RecallVaultError> check_commit_hash(std::string_view hash);

// Parses the output of the sentinel `git show`; an empty timestamp line is
// the clock's time.
[[nodiscard]] Result<GitCommitInfo, RecallVaultError> parse_commit_show_output(
    std::string_view output, const time::Clock& clock = time::system_clock());

// Runs git in the repository and parses what it printed.
[[nodiscard]] Result<GitCommitInfo, RecallVaultError> read_commit(const std::filesystem::path& repository,
                                                                std::string_view hash);

}  // namespace qz::recall

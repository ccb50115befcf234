#pragma once
// What an agent turn changed in a project, taken from git rather than from
// the agent's account: the work tree is frozen as a tree object through a
// private index and compared, tree against tree, with an immutable base. The
// project's index, work tree and references are never touched.
//
// Blocking (up to eighteen git runs, each bounded by the runner's 10 s):
// call from the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace qz::git {

inline constexpr std::string_view kSnapshotUnavailableText =
    "Immutable Git snapshot unavailable; implementation changes are unverified.";
inline constexpr std::string_view kBaseUnavailableText =
    "Immutable Git base unavailable; implementation changes are unverified.";
// The file list stops before the text passes this many bytes...
inline constexpr std::size_t kEvidenceListBound = 7'904;
// ...and list, diff heading and diff excerpt stay within this many.
inline constexpr std::size_t kEvidenceTotalBound = 32'000;

struct TurnFileStat {
  std::string path;
  std::string status;  // the first character of git's name-status code ("M" when it has none)
  // Signed 32 bits as stored and read back; a stored list whose count is not
  // such an integer (1.0, 2147483648, null) fails to read as a whole.
  std::int32_t added = 0;
  std::int32_t removed = 0;
  friend bool operator==(const TurnFileStat&, const TurnFileStat&) = default;
};

struct TurnGitEvidence {
  std::string short_head;
  std::string branch;  // "HEAD" when detached
  std::string last_subject;
  std::vector<std::string> head_commit_files;
  std::vector<std::string> changed_files;
  std::string evidence_text;
  std::vector<std::pair<std::string, std::string>> name_status;  // (status, path)
  std::string snapshot_tree;
  std::vector<TurnFileStat> files;
  std::string base;  // the id of the caller's base, HEAD's tree or the empty tree
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::uint32_t tests_added = 0;
  bool head_tree_matches_snapshot = false;
  bool verified = false;
};

// Never fails: missing evidence shows as empty fields, `verified` false and
// one of the two unverified texts. `base` is used only when it names a tree.
[[nodiscard]] TurnGitEvidence capture_turn_git_evidence(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& base);

// Whether "git rev-parse --verify --quiet <revision>^{tree}" names a tree.
[[nodiscard]] bool tree_object_exists(const std::filesystem::path& folder, const std::string& revision);

// The reader's text: "Verified changed files:\n", one "- <path>\n" per file
// while the text stays within kEvidenceListBound (then an "- … and N more
// files (T changed in total)\n" line), "\nVerified diff:\n" and as much of
// the diff as keeps the whole within kEvidenceTotalBound, never splitting a
// character; a cut diff ends with "\n[diff evidence truncated: S of T bytes
// shown]". `diff` must be valid UTF-8.
[[nodiscard]] std::string compose_turn_evidence_text(const std::vector<std::string>& changed_files,
                                                     std::string_view diff);

// Added diff lines that declare a test: "#[test]", "#[tokio::test]",
// "#[test(" at the start, or the word "it" or "test" followed by "(" or ".".
[[nodiscard]] std::uint32_t count_added_test_lines(std::string_view diff);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::TurnFileStat> {
  using R = git::TurnFileStat;
  static constexpr std::string_view name = "TurnFileStat";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("status", &R::status),
                                                 field("added", &R::added), field("removed", &R::removed));
};

}  // namespace qz::json

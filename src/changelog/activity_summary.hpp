#pragma once
// The changelog summary of one agent turn written from verified facts alone
// (the turn's git snapshot, an attributed commit subject and the user's
// request): the entry a capture stores before any model has answered, and
// the fallback for every text of a model summary the facts do not support.
// Also the commit-subject category and the five-minute repeat window. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changelog/summary_parser.hpp"
#include "git/evidence/turn_git_evidence.hpp"

namespace qz::changelog {

// What the activity summary reads of a turn's snapshot.
struct TurnActivity {
  std::string commit_hash;
  std::vector<std::string> changed_files;
  std::vector<std::pair<std::string, std::string>> name_status;  // (status, path)
  std::vector<git::TurnFileStat> file_stats;
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
};

[[nodiscard]] ChangelogSummary build_activity_summary(const TurnActivity& activity,
                                                      const std::optional<std::string>& commit_subject,
                                                      std::string_view user_prompt);

// "feat(ui): x" gives "feature", "Fix: y" "bugfix"; anything unknown "git".
[[nodiscard]] std::string category_from_commit_subject(std::string_view subject);

// Whether `later` is 0 to 300 whole seconds (rounded toward zero) after
// `earlier`; false when either is not an RFC 3339 time.
[[nodiscard]] bool within_repeat_window(std::string_view earlier, std::string_view later);

}  // namespace qz::changelog

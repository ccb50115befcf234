/*
 * Builds a new list in the same order and of the same length, sending just the path of each entry
 * through redact_secrets_in_text; the input stays unchanged.
 */
#include "changelog/redacted_file_stats.hpp"

#include "utils/redaction.hpp"

namespace qz::changelog {

std::vector<git::TurnFileStat> redact_turn_file_stats(const std::vector<git::TurnFileStat>& stats) {
  std::vector<git::TurnFileStat> redacted;
  redacted.reserve(stats.size());
  for (const auto& stat : stats) {
    redacted.push_back(git::TurnFileStat{.path = utils::redact_secrets_in_text(stat.path),
                                         .status = stat.status,
                                         .added = stat.added,
                                         .removed = stat.removed});
  }
  return redacted;
}

}  // namespace qz::changelog

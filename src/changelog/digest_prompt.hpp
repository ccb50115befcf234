#pragma once
// The request of one digest round: the system prompt and the user text that
// sends the session's goal, the previous digest and the round's steps (each
// with its category, headline, description within the round's budget, at
// most six detail bullets, its tools line, at most eight file lines and its
// counts), never the whole history. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changelog/changelog_entry.hpp"

namespace qz::changelog {

inline constexpr std::size_t kDigestRoundSteps = 60;
inline constexpr std::size_t kDigestRoundsPerCall = 8;

[[nodiscard]] std::string_view digest_system_prompt();

// The description budget of a step in a round of `steps`: max(60000 / n, 600).
[[nodiscard]] std::size_t digest_step_budget(std::size_t steps);

[[nodiscard]] std::string build_digest_update_prompt(const std::optional<std::string>& goal,
                                                     const std::optional<std::string>& previous_summary,
                                                     const std::vector<ChangelogEntry>& round, std::size_t further);

}  // namespace qz::changelog

#pragma once
// The texts the core injects into member sessions, each opening with the
// coordination header "[team #N from:quillarbor re:<topic>]" so an agent can
// tell it from a user prompt, and the standing prompt of a worker session.
// Pure; lines are joined by line feeds with none at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "team/members/team_protocol_blocks.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::string_view kTeamSender = "quillarbor";

[[nodiscard]] std::string format_team_header(std::uint64_t sequence, std::string_view sender, std::string_view topic);
[[nodiscard]] std::string format_progress_nudge(std::uint64_t sequence, std::string_view task_label);
[[nodiscard]] std::string format_block_reask(std::uint64_t sequence, std::string_view info,
                                             const TeamProtocolError& error);
[[nodiscard]] std::string format_stale_assignment(std::uint64_t sequence, std::uint64_t reported,
                                                  std::string_view task_id, std::uint64_t active);
[[nodiscard]] std::string format_status_digest(std::uint64_t sequence, const std::vector<std::string>& lines);
[[nodiscard]] std::string format_assignment(std::uint64_t sequence, const TeamTask& task, std::uint64_t generation);
// `wave` is 0-based: the heading shows it 1-based, the example block as is.
[[nodiscard]] std::string format_verification_request(
    std::uint64_t sequence, std::uint64_t wave, std::string_view base_checkpoint, std::string_view fingerprint,
    const std::vector<std::pair<std::string, std::string>>& worker_summaries);
[[nodiscard]] std::string format_verification_reask(std::uint64_t sequence, const TeamProtocolError& error,
                                                    std::uint64_t wave, std::string_view fingerprint);
[[nodiscard]] std::string format_worker_prompt(std::string_view member_name, std::string_view directory);

}  // namespace qz::team

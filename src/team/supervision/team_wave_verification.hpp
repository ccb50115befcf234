#pragma once
// Preparing a finished wave's verification: with the workspace quiet (every
// live member idle and unable to receive a prompt), its state against the
// run's checkpoint is read twice and must agree, becomes a fingerprint, and
// a durable job is claimed for it. A verification is paid for once: a
// fingerprint already in flight pauses the run instead, a passed one is
// answered from its stored verdict, a failed one is refused. Only a fresh
// claim asks the lead for a verdict.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "git/evidence/team_verifier_snapshot.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/state/team_change_batch.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

inline constexpr std::string_view kTeamVerifierPolicy = "team-wave-verifier-v2";

// "sha256:" and the digest of the policy, the project, HEAD, the diff and
// each untracked (path, blob) pair, every text prefixed by its byte length
// (64-bit little-endian) so that no two states run together.
[[nodiscard]] std::string team_wave_fingerprint(std::string_view project_path,
                                                const git::TeamVerifierWorkspaceSnapshot& evidence);

boost::asio::awaitable<Result<TeamChangeBatch, std::string>> verify_team_wave(storage::Database& database,
                                                                              agents::LiveAgents& live_agents,
                                                                              TeamRegistry& registry,
                                                                              std::string run_id, std::uint64_t wave,
                                                                              TeamWaveLimits limits = {});

}  // namespace qz::team

#pragma once
// A wave's admission against the run's checkpoint: the workspace must be at
// the durable checkpoint (or at this run's own checkpoint commit for the
// wave, left behind by an admission that stopped before its settings were
// saved), its uncommitted entries must be explained by the tasks, and then
// either the dirty state becomes the new base (a scans-only run) or the
// finished work of earlier waves is committed as a checkpoint commit that
// becomes the new base. Settings and base move in one transaction.
//
// The commit runs with the repository's hooks off: hooks live where
// workers can write (the work tree's `core.hooksPath`, the git folder's
// `hooks/`), and a checkpoint must never run their code.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/admission/team_dirty_scan.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::team {

class TeamRegistry;

inline constexpr std::string_view kTeamCheckpointSubjectPrefix = "Quillarbor Team checkpoint \u00b7 wave ";

enum class UnexplainedScope { kEarlier, kCurrent };

// kEarlier: the entries outside the scopes of done tasks of earlier waves;
// kCurrent: the entries inside the scopes of unfinished tasks of this wave
// or later. Display texts, ascending, each once.
[[nodiscard]] std::vector<std::string> find_unexplained_dirty_paths(const std::vector<TeamTask>& tasks,
                                                                    std::uint64_t wave,
                                                                    const std::vector<TeamDirtyEntry>& entries,
                                                                    UnexplainedScope scope);

// True when this call stands for the wave's checkpoint (taken now, or none
// needed); false when an earlier call already took it, so the caller that
// asked first is the one that admits the wave.
boost::asio::awaitable<Result<bool, std::string>> checkpoint_team_wave(shell::ApplicationHandle app,
                                                                       worktree::WorkspaceWriteGate& write_gate,
                                                                       agents::LiveAgents& live_agents,
                                                                       TeamRegistry& registry, std::string run_id,
                                                                       std::uint64_t wave, TeamWaveLimits limits = {});

}  // namespace qz::team

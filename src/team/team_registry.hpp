#pragma once
// TeamRegistry: the in-memory registry of live Team runs, registered as
// managed state at start-up with every table empty. Each table sits behind
// its own asynchronous lock.
//
// Lock order: `runs` is a leaf. Its holder runs the coordination steps,
// which never wait, and releases it before the batch they return is applied
// (no emit, delivery or database write under it).

#include <functional>
#include <map>
#include <string>

#include "core/sync/async_guarded.hpp"
#include "team/team_run_state.hpp"

namespace qz::team {

using TeamRunTable = std::map<std::string, TeamRunState, std::less<>>;

class TeamRegistry {
 public:
  // Live runs by exact run id.
  sync::AsyncGuarded<TeamRunTable> runs;
};

}  // namespace qz::team

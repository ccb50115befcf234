#pragma once
// What the tasks that follow a member's agent events work with: the
// application (events to the interface, none once it is gone), the agents
// (idle proofs and interrupts), the registry and the database, and the sink
// that carries a change batch out (persisting its rows and events and making
// its deliveries, under the run's admission lock).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

using TeamBatchSink = std::function<void(const std::string& run_id, TeamChangeBatch batch)>;

struct TeamMemberEvents {
  // Weak: the registry that the application's state owns keeps these events in its bridges.
  shell::WeakApplicationHandle app;
  // The main database and the members' live agents the session core hands
  // out, alive as long as the process; set for every bridge a run drives.
  storage::Database* main_database = nullptr;
  agents::LiveAgents* live_agents = nullptr;
  TeamRegistry* registry = nullptr;
  TeamBatchSink dispatch;
  // How long a member's agent has to answer whether it is idle, and to
  // take an interrupt after a fence.
  std::chrono::milliseconds idle_proof_limit{10'000};
  std::chrono::milliseconds interrupt_limit{5'000};

  [[nodiscard]] storage::Database& database() const { return *main_database; }
  // To the sink, unless the batch holds nothing to carry out.
  void hand_on(const std::string& run_id, TeamChangeBatch batch) const;
};

}  // namespace qz::team

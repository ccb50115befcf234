// Team coordination: the in-memory team registry.

#include "ipc/subsystem.hpp"
#include "team/team_registry.hpp"

namespace qz::subsystems {

ipc::Subsystem team_subsystem() {
  ipc::Subsystem subsystem{.name = "team"};
  subsystem.state = {ipc::managed_state<team::TeamRegistry>(20, "TeamRegistry")};
  return subsystem;
}

}  // namespace qz::subsystems

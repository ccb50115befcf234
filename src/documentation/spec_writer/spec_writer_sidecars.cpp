#include "documentation/spec_writer/spec_writer_sidecars.hpp"

#include <optional>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "sessions/helper_workspaces.hpp"
#include "sessions/response_only_workspaces.hpp"

namespace qz::session_flows {

boost::asio::awaitable<void> release_rorarazivo_sidecars(agents::AppState& state,
                                                        sessions::ResponseOnlyWorkspaces& workspaces,
                                                        std::string session_id) {
  state.session_modes.lock()->erase(session_id);
  if (state.approval_broker) state.approval_broker->set_response_only(session_id, false);
  {
    std::optional<sessions::ResponseOnlyWorkspace> released;  // deleted after the lock is released
    {
      auto table = co_await workspaces.table.lock();
      if (auto found = table->find(session_id); found != table->end()) {
        released.emplace(std::move(found->second));
        table->erase(found);
      }
    }
  }
  sessions::clean_isolated_rorarazivo_workspace(session_id);
}

}  // namespace qz::session_flows

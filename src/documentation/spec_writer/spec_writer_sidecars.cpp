/*
 * Clears what is recorded for one session id in three places in turn, the mode table, the approval
 * broker and the response-only workspaces, then cleans its isolated workspace. The referenced
 * objects must outlive the coroutine, which can suspend while waiting for the workspace table; the
 * id is its own copy.
 */
#include "documentation/spec_writer/spec_writer_sidecars.hpp"

#include <optional>

#include "agents/approval/approval_broker.hpp"
#include "agents/session_tables/session_modes.hpp"
#include "sessions/helper_workspaces.hpp"
#include "sessions/response_only_workspaces.hpp"

namespace qz::documentation {

boost::asio::awaitable<void> release_rorarazivo_sidecars(agents::SessionModes& session_modes,
                                                        agents::ApprovalBroker* approval_broker,
                                                        sessions::ResponseOnlyWorkspaces& workspaces,
                                                        std::string session_id) {
  session_modes.lock()->erase(session_id);
  if (approval_broker) approval_broker->set_response_only(session_id, false);
  {
    std::optional<sessions::ResponseOnlyWorkspace> released;  // deleted after the lock is released
    {
      auto table = co_await workspaces.table.lock();
      // A session without an entry is passed over, so releasing twice is harmless here.
      if (auto found = table->find(session_id); found != table->end()) {
        released.emplace(std::move(found->second));
        table->erase(found);
      }
    }
  }
  sessions::clean_isolated_rorarazivo_workspace(session_id);
}

}  // namespace qz::documentation

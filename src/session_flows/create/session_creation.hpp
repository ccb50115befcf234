#pragma once
// start_new_session: the body of create_session. In this order: the request
// checks (refusals before anything is locked or written where the order
// allows), the lifecycle claims of the new id and the superseded id, the
// worktree lifecycle lock, the workspace decision and disk admission, the
// agent check ("Checking agent" 5), the workspace ("Preparing workspace"
// 25), the session record ("Starting agent" 42), the durable rows, the
// pre-start bindings and the final disk admission, the agent start, then
// "Finalizing session" 95 and "Ready" 100 on
// "session-start-progress-{id}". A failure after the first write is rolled
// back by the step that met it; the answer is then the failure text, or the
// "sessionStartRollbackIncomplete:" report when the provisional workspace
// could not be removed. The worktree lifecycle lock is held from the claims
// to the connection; roll-backs use the guard already held.
//
// Runs on the async runtime; every database, git and file-system step runs
// on the blocking pool. Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/session_record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "session_flows/create/create_session_request.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Seams of the start that tests replace.
struct SessionCreationHooks {
  // The last disk admission before the agent starts (project, isolation,
  // reattached worktree and its branch); admit_session_disk_space when empty.
  std::function<Result<void, std::string>(const std::filesystem::path&, std::string_view,
                                          const std::optional<std::string>&, const std::optional<std::string>&)>
      final_disk_admission;
};

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> start_new_session(
    shell::ApplicationHandle app, agents::AppState& state, CreateSessionRequest request,
    SessionCreationHooks hooks = {});

// The progress event of a starting session: {"percent", "stage"} on
// "session-start-progress-{id}", the percent clamped to 100.
void emit_session_start_progress(const shell::ApplicationHandle& app, std::string_view session_id,
                                 unsigned percent, std::string_view stage);

}  // namespace qz::session_flows

#pragma once
// Giving a stopped session its agent back: the ordinary resume of an idle
// session, and the restore of a handover source whose handover failed.
//
// Both refuse an orchestration-owned session first, then hold the session's
// lifecycle claim and the worktree lifecycle lock for the rest of the call
// (released lock first, then claim, on every path), respect a supervised
// merge-integration run that owns the session or its repositories, and
// start the agent through restart_session_agent.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ipc/command_binding.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// An idle session's agent started again, resuming `cli_session_id` when it
// is not blank, else the conversation the session last had. Refusals of the
// restart rule: "Session is already starting", "Session already has a
// connected process", "This session is reserved as a handover source and
// cannot be resumed normally", "A closed session cannot be resumed in place".
boost::asio::awaitable<Result<void, std::string>> resume_session_process(shell::ApplicationHandle app,
                                                                         agents::AppState& state,
                                                                         std::string session_id,
                                                                         std::optional<std::string> cli_session_id);

// A handover source connected again: refused while an active handover run
// still owns it ("Database error: The source cannot be restored while
// durable handover ownership is active"); rebuilt from its row when this
// run no longer holds it (the rebuilt record stays even when a later step
// fails); a still-running agent is only confirmed, a dead one reaped, and
// otherwise the agent restarts on the session's own conversation, which
// must exist.
boost::asio::awaitable<Result<void, std::string>> restore_handover_source(shell::ApplicationHandle app,
                                                                          agents::AppState& state,
                                                                          std::string session_id,
                                                                          std::optional<std::string> cli_session_id);

// resume_session_process and restore_handover_source, for the sessions
// subsystem to bind.
[[nodiscard]] std::vector<ipc::CommandBinding> session_resume_commands();

}  // namespace qz::session_flows

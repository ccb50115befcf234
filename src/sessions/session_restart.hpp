#pragma once
// Starting the agent process of a session that already exists in the live
// session registry again: after a pause (resume), for a handover source
// whose handover failed, and for the Team paths that reopen a session.
//
// The caller holds the session's lifecycle claim and the worktree lifecycle
// lock for the whole call; the routine takes neither. It emits no event and
// writes the database only for a handover restore (the row goes back to
// "connected"). Every failure after the new process started stops that
// process again before the failure is answered; the live record keeps its
// status on every failure.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

struct SessionRestartRequest {
  std::string session_id;
  // The conversation the caller wants resumed; used when it is not blank
  // (Unicode white space), and then kept exactly as given.
  std::optional<std::string> cli_session_id;
  // Standing instructions for the restarted agent (a Team contract).
  std::optional<std::string> additional_instructions;
  // Restoring a handover source: only such a session is admitted, it must
  // resume a conversation, and its row becomes "connected".
  bool handover_restore = false;
  // Without a usable `cli_session_id`: the id the session's agent last
  // reported, else the stored one.
  bool look_up_cli_session_id = true;
  // The conversation must continue exactly: the agent may not fall back to
  // a fresh one.
  bool exact_resume = false;
};

// Failures: "Session not found", the restart status rule's refusal,
// "Session already has a process handle", "{agent} adapter not registered",
// the CLI search's error, "Cannot safely restore the handover source without
// its CLI conversation id", the OpenCode row's read failure or "Cannot resume
// OpenCode because its durable session row is missing", the start's error,
// a Codex setting's error, or the row update's error.
boost::asio::awaitable<Result<void, std::string>> restart_session_agent(shell::ApplicationHandle app,
                                                                        agents::AppState& state,
                                                                        SessionRestartRequest request);

}  // namespace qz::sessions

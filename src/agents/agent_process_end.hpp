#pragma once
// The end of an agent process as every agent family reports it when its
// monitor saw the process go without being asked to (it exited, crashed or
// was killed from outside):
//
//   - a `process_error` naming the end and, when the agent wrote one to its
//     standard error, the reason ("Claude Code exited unexpectedly (code
//     Some(1)): --dangerously-skip-permissions cannot be used with root");
//     only for an abnormal end or when a turn was still open;
//   - a `turn_complete` with stop reason "error" for the turn the agent was
//     running, so that nobody waits for it;
//   - the session idle (unless it was closed or a newer process took its
//     place meanwhile) and its agent handle released, so that a resume can
//     start a new process at once;
//   - then `process_exited` with the stderr tail as the interface shows it.
//
// Each report comes once per process: the monitor that makes it is the one
// that found the child in its slot. The Codex monitor calls these pieces in
// that order; Claude Code's monitor reports only the last two (the session
// idle, then process_exited with the tail as the CLI wrote it), and its start
// quotes the reason of a CLI that ends before it counts as started. The ACP
// monitor reports the end without its reason, then the last two, with the
// tail as the agent wrote it; an open ACP turn is closed by its own prompt
// watcher, whose request ends with the agent's output
// (acp/acp_process_monitor.hpp). What a family adds (its channel, its turn
// state) is its own.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agents/process/owned_child.hpp"
#include "agents/process/stderr_tail.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

// The stderr tail as the interface shows it: the lines joined with "\n",
// terminal control sequences removed (the log keeps the raw lines); none
// when nothing is left.
[[nodiscard]] std::optional<std::string> displayed_stderr_tail(const agents::StderrTail& tail);

// The last line of a shown tail that is not blank, trimmed: what the agent
// said last before it went.
[[nodiscard]] std::optional<std::string> stderr_reason(const std::optional<std::string>& displayed_tail);

// "{lead} (code Some(3))", or "(code None)" when the end had no exit code,
// followed by ": {reason}" when there is one.
[[nodiscard]] std::string agent_exit_error(std::string_view lead, std::optional<std::int32_t> exit_code,
                                           const std::optional<std::string>& reason);

// Whether the end counts as abnormal: anything but an exit with code 0.
[[nodiscard]] bool is_abnormal_end(std::optional<std::int32_t> exit_code);

// Whether the agent in the slot still runs: false once the slot is empty or
// the child has ended (seen through its pidfd, without reaping it); true
// while another holder has the slot locked (it is being ended or checked).
[[nodiscard]] bool slot_child_running(const ChildSlot& child);

// The session idle unless it was closed or a newer process than
// `generation` is registered for it (a stop that was asked for can still be
// seen by the monitor first, and its report may come after a restart
// connected the session again), and, when the monitor proved the process
// tree gone (`tree_ended`), its agent handle taken out of
// AppState::live_agents and dropped if it still belongs to the process
// `generation` (a newer process registered meanwhile stays). A tree that
// could not be proven gone keeps the handle: the pause's teardown proves
// its absence before anything new starts. Nothing without an AppState.
boost::asio::awaitable<void> release_ended_agent(shell::ApplicationHandle app, std::string session_id,
                                                 std::string generation, bool tree_ended);

}  // namespace qz::agents

#pragma once
// The process monitor of one Codex app-server: sleeps on the child's pidfd
// and on the release of the session's slot (child_exit_watch.hpp; no timer
// while the child runs) until the child has exited, cannot be inspected, or
// is orphaned (the session that owned it is gone while it runs); then ends what is left of
// its tree, settles its ownership record, waits the settle delay and
// reports the end: process_error "Codex exited unexpectedly (code …)" with
// the stderr reason for an abnormal end or an active turn, turn_complete
// "error" for that turn, the live session idle unless it is closed and its
// handle released (agents/agent_process_end.hpp), then process_exited with
// the exit code (known only for a real exit), the stderr tail and the run
// time.
// Ends at once, silently, when it finds the child slot empty (whoever took
// the child owns its end). Log target quillarbor_lib::agents::codex::spawn.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_session.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

struct CodexMonitorInputs {
  shell::ApplicationHandle app;
  std::string session_id;
  std::chrono::steady_clock::time_point started;
  // The monitor's hold on the slot of the session's process handle; once
  // every other holder has let go while the child runs, it is an orphan.
  MonitoredChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
  CodexStderrTail stderr_tail;
  // Closed once the child is gone, so that sends fail at once.
  agents::StdinLineCloser stdin_closer;
  CodexMonitorTimings timings;
  // The thread whose active turn, when the app-server ends during it, is
  // ended with the report.
  std::shared_ptr<CodexThreadState> thread_state = {};
};

boost::asio::awaitable<void> run_codex_monitor(std::shared_ptr<const CodexMonitorInputs> inputs);

}  // namespace qz::agents::codex

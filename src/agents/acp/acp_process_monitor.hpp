#pragma once
// The process monitor of one ACP agent: checks the child at once and then
// each time its pidfd or the release of the session's slot wakes it
// (child_exit_watch.hpp; no timer while the child runs), until it has exited,
// cannot be inspected, or is orphaned (every holder but the monitor let go of
// the child slot while the child runs: its session is gone). Then it ends what is left of the
// agent's tree, settles or keeps the ownership record, and reports: a warning
// "[acp {label}] {name} child exited abnormally (code Some(3)|None) after
// {ms}ms; stderr tail: {tail|<empty>}" unless the agent exited with 0, the
// settle delay (2 s), then `process_error` "{name} acp exited unexpectedly
// (code Some(3)|None)" for an abnormal end, the session idle and its handle
// released (agents/agent_process_end.hpp), then `process_exited` (exit code
// only for a real exit, the stderr tail's lines joined with "\n" when there
// is one, the run time). A turn in flight is not the monitor's: its prompt
// watcher closes it when the agent's output ends (acp_turns.hpp).
// Ends at once and silently when it finds the slot empty (whoever took the
// child owns its end). Log target quillarbor_lib::agents::acp::connection.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "agents/process/owned_child.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

struct AcpMonitorTimings {
  // Only when the child's pidfd cannot be watched: how often the monitor
  // checks the child instead.
  std::chrono::milliseconds fallback_poll_interval{200};
  std::chrono::milliseconds settle_delay{2000};
};

struct AcpMonitorInputs {
  shell::ApplicationHandle app;
  AgentId agent = AgentId::kOpenCode;
  std::string session_id;
  // Shown as "[acp {label}]".
  std::string label;
  // "opencode" or "grok".
  std::string name;
  std::chrono::steady_clock::time_point started;
  // The monitor's hold on the slot of the session's process handle.
  MonitoredChildSlot child;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
  AcpStderrTail stderr_tail;
  // Closed once the child is gone, so that sends fail at once.
  agents::StdinLineCloser stdin_closer;
  AcpMonitorTimings timings;
};

// Run it detached on the runtime right after the connection started.
boost::asio::awaitable<void> run_acp_process_monitor(std::shared_ptr<const AcpMonitorInputs> inputs);

}  // namespace qz::agents::acp

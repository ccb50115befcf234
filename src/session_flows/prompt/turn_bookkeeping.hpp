#pragma once
// The per-turn bookkeeping of agent events: from tool calls, their results,
// turn ends, interrupts and process exits it derives the project-context
// engine's activity signals (files read, edited and written, a fingerprint of
// written content, the files a plan names, the pass or fail of verification
// commands, completed and interrupted turns), keeps the pending
// verification records, and drops cached command-result digests that a tool
// may have made stale. Best effort throughout: nothing here fails.
//
// TurnBookkeepingTap is the agent-event tap the engine installs in AppState
// once it exists; it runs on the agent's own router task. A streaming chunk
// (text, thinking, tool progress) marks the activity "stream_chunk" for every
// session and readies the session's turn record; the five other kinds go to
// the bookkeeping above with the scope passed only where needed; spec-writer
// helper sessions get nothing but the activity mark.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "agents/events/normalized_event.hpp"
#include "agents/session_tables/pending_verifications.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/runtime_captures.hpp"
#include "project_context/session_live_state.hpp"

namespace qz::session_flows {

// Starts the runtime capture of a verification command, registered under
// `key`, without waiting for it.
using RuntimeCaptureStarter =
    std::function<void(project_context::RuntimeCaptureKey key, project_context::SessionLiveStateInput input)>;

// `scope` is the session's scope for a tool start, and for a tool result
// that has a pending record; nothing otherwise. Without a starter no
// runtime capture is taken.
void record_turn_bookkeeping(project_context::PromptContextEngine& engine, agents::PendingVerifications& pending,
                             const agents::NormalizedEvent& event,
                             const std::optional<project_context::SessionContextScope>& scope,
                             const RuntimeCaptureStarter& start_capture = {});

// At the close of a session (and the session-state clean-up of creation and
// restore): its pending records, then its cached digests when there is an
// engine.
void drop_session_turn_records(agents::PendingVerifications& pending, project_context::PromptContextEngine* engine,
                               std::string_view session_id);

// The working directory of a command below the workspace root, or nothing
// when it lies outside: blank is "."; an absolute directory must be inside
// the root; "." parts are skipped, a ".." stops.
[[nodiscard]] std::optional<std::string> verification_directory_below(std::string_view workspace_root,
                                                                      std::string_view cwd);

// Whether a session is one of the spec writer's hidden helpers.
using SpecWriterSessionLookup = std::function<bool(std::string_view session_id)>;

class TurnBookkeepingTap final : public agents::AgentEventTap {
 public:
  // The registry outlives the tap (it belongs to AppState). The events of a
  // session the lookup names are skipped; without a lookup none are.
  // Runtime captures run on `capture_executor`; none are taken without it.
  TurnBookkeepingTap(std::shared_ptr<project_context::PromptContextEngine> engine,
                     agents::PendingVerifications& pending, SpecWriterSessionLookup is_spec_writer_session,
                     std::optional<boost::asio::any_io_executor> capture_executor = std::nullopt);

  void observe(const agents::NormalizedEvent& event) override;

 private:
  std::shared_ptr<project_context::PromptContextEngine> engine_;
  agents::PendingVerifications& pending_;
  SpecWriterSessionLookup is_spec_writer_session_;
  RuntimeCaptureStarter start_capture_;
};

}  // namespace qz::session_flows

#pragma once
// The runtime capture of a verification command: the live state of the
// session's workspace as the command starts (the live-state step of project
// context), kept as a capture record. When the command's result comes in,
// the turn bookkeeping takes the record's checkout version as the version
// the result was produced against, so a proof verified by that result names
// the checkout (HEAD and uncommitted content) the command really ran on.

#include <chrono>
#include <memory>
#include <optional>

#include "agents/session_tables/command_result_ledger.hpp"
#include "core/json/value.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/session_live_state.hpp"
#include "session_flows/prompt/runtime_capture_task.hpp"

namespace qz::session_flows {

[[nodiscard]] json::Value live_state_capture_record(const project_context::SessionLiveState& live);

// The checkout version a complete capture record names; none for an
// incomplete or unreadable record.
[[nodiscard]] std::optional<agents::CommandResultVersion> captured_command_version(const json::Value& record);

// The capture the runtime capture task runs: the live-state step with the
// workspace's current change count read from the engine (kept alive by the
// capture while it runs). A status that takes longer than `budget` leaves
// the record incomplete.
[[nodiscard]] LiveStateCapture live_state_capture(
    std::shared_ptr<project_context::PromptContextEngine> engine, project_context::SessionLiveStateInput input,
    std::chrono::steady_clock::duration budget = project_context::kSessionLiveStateBudget);

}  // namespace qz::session_flows

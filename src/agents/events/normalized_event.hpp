#pragma once
// NormalizedEvent: the agent-neutral form of the agent events that feed the
// project-context engine (streaming text and thinking, tool starts, results
// and progress, turn ends, process exits and interrupts). Every agent builds
// these from its own events and hands them to the agent-event tap.
//
// AgentEventTap: where they go. The project-context engine installs its tap
// in AppState at start-up; until then there is none and nothing is observed.
// observe() runs on the task of whichever agent produced the event, so an
// implementation must take its own locks briefly and never wait long.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/value.hpp"

namespace qz::agents {

namespace normalized_event {
struct TextDelta {
  std::string session_id;
  std::string text;
};
struct ThinkingDelta {
  std::string session_id;
  std::string thinking;
};
struct ToolUseStart {
  std::string session_id;
  std::string tool_use_id;
  std::string tool_name;
  json::Value tool_input;
};
struct ToolResult {
  std::string session_id;
  std::string tool_use_id;
  std::optional<std::string> content;
  bool is_error = false;
};
struct ToolProgress {
  std::string session_id;
  std::string tool_use_id;
  std::string tool_name;
  double elapsed_seconds = 0;
  std::optional<std::string> content_delta;
};
// Usage, cost, durations, turn count and model are left empty by agents
// whose own turn end carries them elsewhere.
struct TurnComplete {
  std::string session_id;
  std::optional<std::string> stop_reason;
  std::optional<std::string> terminal_reason;
};
struct ProcessExited {
  std::string session_id;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> stderr_tail;
  std::uint64_t elapsed_ms = 0;
};
struct InterruptResult {
  std::string session_id;
  bool success = false;
  std::optional<std::string> error;
};
}  // namespace normalized_event

using NormalizedEvent =
    std::variant<normalized_event::TextDelta, normalized_event::ThinkingDelta, normalized_event::ToolUseStart,
                 normalized_event::ToolResult, normalized_event::ToolProgress, normalized_event::TurnComplete,
                 normalized_event::ProcessExited, normalized_event::InterruptResult>;

class AgentEventTap {
 public:
  virtual ~AgentEventTap() = default;
  virtual void observe(const NormalizedEvent& event) = 0;
};

}  // namespace qz::agents

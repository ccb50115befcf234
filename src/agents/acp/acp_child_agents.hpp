#pragma once
// The child agents an ACP agent launches through a task tool call (a
// `tool_call` whose rawInput names a `subagent_type`), from that call until
// their completion is reported.
//
// A Grok agent also reports its children with its own notifications, which
// carry Grok's identifiers for the child instead of the tool call id: the
// links tie those identifiers to the spawning call, and `finished_early`
// remembers the calls whose child those notifications completed before the
// call itself ended, so the child is completed once.
//
// Under a short blocking lock of its own, beside the session state: take the
// pointer out of `AcpSessionState::child_agents`, release the session lock,
// then lock the registry. It is never held together with the turn state.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/sync/guarded.hpp"

namespace qz::agents::acp {

struct AcpChildAgent {
  // What the child is for.
  std::string label;
  std::string subagent_type;
  std::optional<std::string> model;
  // The prompt that started the child (the notification's `_meta`).
  std::optional<std::string> prompt_id;
  // Grok's identifiers of the child, once its spawn notification was matched.
  std::optional<std::string> subagent_id;
  std::optional<std::string> child_session_id;
  std::chrono::steady_clock::time_point started_at;
  // Launch order within the session: smaller is earlier.
  std::uint64_t spawn_seq = 0;
  bool background = false;
  // The spawning tool call has ended; the child's completion is still to come
  // from Grok's own notifications.
  bool tool_call_completed = false;

  [[nodiscard]] bool linked() const { return subagent_id.has_value() || child_session_id.has_value(); }
};

struct AcpChildAgents {
  // By the toolCallId of the spawning call.
  std::map<std::string, AcpChildAgent> records;
  // Grok's sub-agent id or child session id -> the spawning toolCallId.
  std::map<std::string, std::string> links;
  std::set<std::string> finished_early;
  // The next child's spawn_seq; stays at its largest value.
  std::uint64_t next_spawn_seq = 0;

  // Records the child of a new task tool call (replacing one of that id),
  // numbered in launch order.
  void add(const std::string& tool_call_id, AcpChildAgent child);
  // Removes the child of a tool call and every link to it; absent when there
  // was none.
  std::optional<AcpChildAgent> take(const std::string& tool_call_id);
};

using AcpSharedChildAgents = std::shared_ptr<sync::Guarded<AcpChildAgents>>;

}  // namespace qz::agents::acp

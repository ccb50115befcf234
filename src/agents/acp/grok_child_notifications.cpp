/*
 * Follows a Grok child agent through its spawned, progress and finished notifications and turns
 * them into events under the tool call that launched it. The spawn step ties the child's
 * identifiers to that call in a shared link table, and the other two steps find the call through
 * those links. A notification that cannot be tied to a call is logged and yields no events. The
 * finish step takes the child's record out and, if the launching call is still open, leaves a mark
 * so that the call's own end is not reported again.
 */
#include "agents/acp/grok_child_notifications.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "agents/acp/acp_child_agent_readers.hpp"
#include "agents/acp/acp_turn_outcome.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

namespace grok_child_notifications_detail {

namespace fe = agents::frontend_event;
using Events = std::vector<agents::FrontendEvent>;

constexpr std::string_view kGrokChildTarget = "quillarbor_lib::agents::acp::events";

// Looks for the payload under "update", then "notification", and otherwise takes the parameters
// themselves. The result may point into `params`, so it must not outlive it.
const json::Value& update_of(const json::Value& params) {
  if (params.is_object()) {
    if (const json::Value* update = params.find("update")) return *update;
    if (const json::Value* notification = params.find("notification")) return *notification;
  }
  return params;
}

std::optional<std::string> kind_of(const json::Value& update) {
  if (!update.is_object()) return std::nullopt;
  for (std::string_view key : {"sessionUpdate", "type", "kind"}) {
    if (const json::Value* kind = update.find(key)) {
      // The first key present decides. With a number under "sessionUpdate" the search ends without
      // a kind, even if "type" holds text.
      if (!kind->is_string()) return std::nullopt;
      return *kind->as_string();
    }
  }
  return std::nullopt;
}

// An optional identifier as the warnings write it: Some("id") or None.
std::string debug_form(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string quoted;
  json::write_escaped_string(quoted, *id);
  return "Some(" + quoted + ")";
}

AcpSharedChildAgents child_agents_of(const AcpSharedState& state) { return state->lock()->child_agents; }

// Finds the launching call by a known link or, failing that, by matching the open records. It then
// completes the record and announces the child again with what is now known.
void map_spawned(const AcpSharedState& state, std::string_view session_id, const json::Value& update,
                 Events& events) {
  const auto subagent_id = grok_text(update, "subagent_id", "subagentId");
  const auto child_session_id = grok_text(update, "child_session_id", "childSessionId");
  const auto keys = child_correlation_keys(subagent_id, child_session_id);
  // With no identifier there would be no key to link, and later notifications could not be tied to
  // this child.
  if (keys.empty()) {
    QZ_LOG_WARN(kGrokChildTarget, "[acp {}] grok subagent_spawned omitted both lifecycle identifiers", session_id);
    return;
  }
  const auto parent_prompt_id = grok_text(update, "parent_prompt_id", "parentPromptId");
  const auto description = grok_text(update, "description");
  const auto subagent_type = grok_text(update, "subagent_type", "subagentType");
  auto model = grok_text(update, "model");

  std::string tool_call_id;
  AcpChildAgent child;
  {
    const AcpSharedChildAgents children = child_agents_of(state);
    auto c = children->lock();
    std::optional<std::string> linked;
    // Keys without a link are skipped, and two links to the same call agree. If they name
    // different calls, nothing is changed, since either choice could attach the child to the wrong
    // tool.
    for (const auto& key : keys) {
      auto link = c->links.find(key);
      if (link == c->links.end()) continue;
      if (!linked) {
        linked = link->second;
      } else if (*linked != link->second) {
        QZ_LOG_WARN(kGrokChildTarget, "[acp {}] grok child identifiers disagree about their spawn tool", session_id);
        return;
      }
    }
    // Matching by prompt, description and type is the fallback, used only when no identifier is
    // linked yet.
    if (!linked) linked = match_spawned_child(c->records, parent_prompt_id, description, subagent_type);
    if (!linked) {
      QZ_LOG_WARN(kGrokChildTarget, "[acp {}] could not correlate grok child {}/{} to a spawn tool call",
                  session_id, debug_form(subagent_id), debug_form(child_session_id));
      return;
    }
    auto record = c->records.find(*linked);
    if (record == c->records.end()) {
      QZ_LOG_WARN(kGrokChildTarget, "[acp {}] grok child mapped to missing spawn tool {}", session_id, *linked);
      return;
    }
    record->second.subagent_id = subagent_id;
    record->second.child_session_id = child_session_id;
    // A notification without a model keeps the one recorded earlier.
    if (model) record->second.model = std::move(model);
    // Copied after the updates above, so the event carries the new model, and while the lock is
    // held, so it can be built after the release.
    child = record->second;
    // Every key is linked, so a later notification may name either identifier. This has to run
    // before `linked` is moved away below.
    for (const auto& key : keys) c->links.insert_or_assign(key, *linked);
    tool_call_id = std::move(*linked);
  }
  events.emplace_back(fe::SubagentStarted{session_id, std::move(tool_call_id), std::move(child.label),
                                          std::move(child.subagent_type), std::move(child.model)});
}

void map_progress(const AcpSharedState& state, std::string_view session_id, const json::Value& update,
                  Events& events) {
  std::string tool_call_id;
  AcpChildAgent child;
  {
    const AcpSharedChildAgents children = child_agents_of(state);
    auto c = children->lock();
    auto linked = find_correlated_child(c->links, update);
    if (!linked) {
      QZ_LOG_WARN(kGrokChildTarget, "[acp {}] ignored progress for an uncorrelated grok child", session_id);
      return;
    }
    auto record = c->records.find(*linked);
    // A link without a record ends quietly: there is no start time or label left to report from.
    if (record == c->records.end()) return;
    child = record->second;
    tool_call_id = std::move(*linked);
  }
  auto tool = last_tool_used(update);
  // Gives "Using grep" when the last tool was grep, or the child's label when no tool is named.
  std::string activity = tool ? "Using " + *tool : std::move(child.label);
  fe::ToolProgress progress{};
  progress.session_id = session_id;
  progress.tool_use_id = tool_call_id;
  progress.tool_name = "Agent";
  progress.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started_at).count();
  events.emplace_back(std::move(progress));
  // The last use of the id, which is why it is moved here but copied into the tool progress above.
  events.emplace_back(fe::SubagentProgress{session_id, std::move(tool_call_id),
                                           grok_count(update, "tool_call_count", "toolCallCount"),
                                           grok_count(update, "tokens_used", "tokensUsed"), std::move(activity)});
}

// Ends the child once: the record is taken under the lock, then the tool entry is cleared and both
// closing events are built.
void map_finished(const AcpSharedState& state, std::string_view session_id, const json::Value& update,
                  Events& events) {
  std::string tool_call_id;
  AcpChildAgent child;
  {
    const AcpSharedChildAgents children = child_agents_of(state);
    auto c = children->lock();
    auto linked = find_correlated_child(c->links, update);
    if (!linked) {
      QZ_LOG_WARN(kGrokChildTarget, "[acp {}] ignored completion for an uncorrelated grok child", session_id);
      return;
    }
    auto taken = c->take(*linked);
    // With no record there is nothing to complete. Returning here also keeps the id out of
    // `finished_early`, where it would swallow the end of a call.
    if (!taken) return;
    // The spawning call is still open: its own end must not complete the
    // child a second time.
    if (!taken->tool_call_completed) c->finished_early.insert(*linked);
    child = std::move(*taken);
    tool_call_id = std::move(*linked);
  }
  // Runs after the child-agents lock is released, so the session and turn locks are not taken
  // inside it.
  const AcpSharedTurn turn = state->lock()->turn;
  turn->lock()->turn_tool_calls.erase(tool_call_id);
  // The result text names the status as Grok reported it; the completion
  // carries its normalized form.
  const std::string reported_status = grok_text(update, "status").value_or("failed");
  // A missing status was read as "failed" above, so a child that ends without one is reported as
  // an error.
  std::string status = normalize_child_status(reported_status);
  auto model = grok_text(update, "model");
  // The model in the notification comes first, then the one on record.
  if (!model) model = std::move(child.model);
  events.emplace_back(
      fe::ToolResult{session_id, tool_call_id, child_finished_output(update, reported_status), status != "done"});
  events.emplace_back(fe::SubagentComplete{session_id, std::move(tool_call_id),
                                           grok_count(update, "tool_calls", "toolCalls"),
                                           grok_count(update, "tokens_used", "tokensUsed"), std::move(model),
                                           std::move(status)});
}

}  // namespace grok_child_notifications_detail

// Compares an optional kind, so an absent kind matches no branch. That case and an unlisted kind
// both return an empty list without logging.
std::vector<agents::FrontendEvent> map_grok_child_notification(const AcpSharedState& state,
                                                                    std::string_view session_id,
                                                                    const json::Value& params) {
  using namespace grok_child_notifications_detail;
  const json::Value& update = update_of(params);
  const auto kind = kind_of(update);
  Events events;
  if (kind == "subagent_spawned") {
    map_spawned(state, session_id, update, events);
  } else if (kind == "subagent_progress") {
    map_progress(state, session_id, update, events);
  } else if (kind == "subagent_finished") {
    map_finished(state, session_id, update, events);
  }
  return events;
}

}  // namespace qz::agents::acp

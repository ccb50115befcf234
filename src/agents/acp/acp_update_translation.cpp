/*
 * Dispatches one session update by its kind to a mapping function, which records what later
 * updates need and appends events to a shared output list. Tool calls depend most on that record:
 * a start stores the name and start time under the call's id, and later updates look them up to
 * report progress or a result. Calls that launch a child agent also have a child record, and the
 * state of that record decides who reports the child's end. Mode and command updates change the
 * session state and append no events of their own. Values are copied or moved out of the locked
 * state first, and the events are built from them afterwards.
 */
#include "agents/acp/acp_update_translation.hpp"

#include <chrono>
#include <limits>

#include "agents/acp/acp_child_agent_readers.hpp"
#include "agents/acp/acp_mode_update.hpp"
#include "agents/acp/acp_permission_rules.hpp"
#include "agents/acp/acp_session_readers.hpp"
#include "agents/acp/acp_turn_outcome.hpp"
#include "agents/acp/acp_update_readers.hpp"
#include "agents/agent_capabilities.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

namespace acp_update_translation_detail {

namespace fe = agents::frontend_event;
using Events = std::vector<agents::FrontendEvent>;

constexpr std::string_view kEventsTarget = "quillarbor_lib::agents::acp::events";
constexpr std::uint32_t kUnknownKindNoticeAt = 6;

const json::Value* field(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::string text_of(const json::Value& value, std::string_view key) {
  const json::Value* found = field(value, key);
  return found != nullptr && found->is_string() ? *found->as_string() : std::string();
}

json::Value copy_of(const json::Value& value, std::string_view key) {
  const json::Value* found = field(value, key);
  return found != nullptr ? *found : json::Value();
}

// Accepts only a number held as the unsigned kind. The string "5", or a number of another kind,
// reads as absent instead of being converted.
std::optional<std::uint64_t> unsigned_of(const json::Value& value, std::string_view key) {
  const json::Value* found = field(value, key);
  if (found == nullptr || found->kind() != json::Value::Kind::kUnsigned) return std::nullopt;
  return found->as_u64();
}

// The agent reports one running total, so the same number fills both the input and the cumulative
// input count. The remaining fields keep their zero-initialized values.
fe::UsageUpdate usage_event(std::string_view session_id, std::uint64_t used, std::optional<std::uint64_t> window) {
  fe::UsageUpdate event{};
  event.session_id = session_id;
  event.usage.input_tokens = used;
  event.usage.model_context_window = window;
  event.usage.cumulative_input_tokens = used;
  return event;
}

// The temporary guard ends with the return statement, so the session lock is already released when
// the caller locks the handle it gets. The same holds for the child agents below.
AcpSharedTurn turn_of(const AcpSharedState& state) { return state->lock()->turn; }
AcpSharedChildAgents child_agents_of(const AcpSharedState& state) { return state->lock()->child_agents; }

// The steady clock never runs backwards, so a change of the system time cannot make an elapsed
// time negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fe::ToolProgress progress_event(std::string_view session_id, std::string id, std::string tool_name, double elapsed) {
  fe::ToolProgress progress{};
  progress.session_id = session_id;
  progress.tool_use_id = std::move(id);
  progress.tool_name = std::move(tool_name);
  progress.elapsed_seconds = elapsed;
  return progress;
}

// Keeps a missing kind apart from an empty one, since the tool name is derived from the optional
// itself.
std::optional<std::string> tool_kind(const json::Value& update) {
  const json::Value* kind = field(update, "kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  return *kind->as_string();
}

// Fields the update lacks are stored as null, so these four keys are present in every tool input.
json::Object tool_input(const json::Value& update) {
  return json::Object{{"title", copy_of(update, "title")},
                      {"kind", copy_of(update, "kind")},
                      {"locations", copy_of(update, "locations")},
                      {"rawInput", copy_of(update, "rawInput")}};
}

void map_total_tokens(const AcpSharedState& state, std::string_view session_id, const json::Value& params,
                      Events& events) {
  const json::Value* meta = field(params, "_meta");
  if (meta == nullptr) return;
  const auto total = unsigned_of(*meta, "totalTokens");
  if (!total) return;
  // Copied out before the turn is locked, so that the session and turn locks are not held
  // together.
  const auto window = state->lock()->known_context_window;
  {
    const AcpSharedTurn turn = turn_of(state);
    auto t = turn->lock();
    // Equal totals in a row are reported once: 1200, 1200, 1500 gives two events. The test is for
    // equality and not for growth, so a smaller total is reported as well.
    if (t->last_total_tokens == total) return;
    t->last_total_tokens = total;
  }
  events.emplace_back(usage_event(session_id, *total, window));
}

// Message and thought chunks differ only in the buffer they extend and the event they produce. A
// chunk without text still yields a delta, with an empty string.
void map_chunk(const AcpSharedState& state, std::string_view session_id, const json::Value& update, bool thought,
               Events& events) {
  const json::Value* content = field(update, "content");
  std::string text = content != nullptr ? text_of(*content, "text") : std::string();
  {
    // The text is appended to the turn's buffer here, before it is moved into the event below.
    const AcpSharedTurn turn = turn_of(state);
    auto t = turn->lock();
    (thought ? t->thought_text : t->message_text) += text;
  }
  if (thought) {
    events.emplace_back(fe::ThinkingDelta{session_id, std::move(text)});
  } else {
    events.emplace_back(fe::TextDelta{session_id, std::move(text)});
  }
}

// A task tool call: its child is recorded and started beside the tool.
void map_child_agent_start(const AcpSharedState& state, std::string_view session_id, const std::string& id,
                           const json::Value& update, AcpChildAgent child, Events& events) {
  // The entry shares the child's own start time, so both records measure from the same moment.
  turn_of(state)->lock()->turn_tool_calls[id] = AcpToolCallEntry{"Agent", child.started_at};
  // Built while `child` is still whole, because the record is moved into the shared list further
  // down. It is queued only after the tool start whose id it refers to.
  fe::SubagentStarted started{session_id, id, child.label, child.subagent_type, child.model};
  json::Object input = tool_input(update);
  // Added to the four fields taken from the update. The values come from the child as it was read,
  // so the tool input and the child's start event agree on label and type.
  input.insert_or_assign("description", child.label);
  input.insert_or_assign("subagent_type", child.subagent_type);
  input.insert_or_assign("run_in_background", child.background);
  // The child is recorded under the tool call's id, which is how later updates of this call find
  // it. This is the last use of `child`.
  child_agents_of(state)->lock()->add(id, std::move(child));
  events.emplace_back(fe::ToolUseStart{session_id, id, "Agent", json::Value(std::move(input))});
  events.emplace_back(std::move(started));
}

// Sorts a new call into one of three forms: the start of a child agent, a thought, or an ordinary
// tool. Only the first and the last leave an entry in `turn_tool_calls`.
void map_tool_call(const AcpSharedState& state, std::string_view session_id, const json::Value& params,
                   const json::Value& update, Events& events) {
  const std::string id = text_of(update, "toolCallId");
  const std::string title = text_of(update, "title");
  const auto kind = tool_kind(update);
  // Tested before the kind, so a call recognized as a child launch stays one even when its kind is
  // "think".
  if (auto child = read_child_agent_start(params, update)) {
    map_child_agent_start(state, session_id, id, update, std::move(*child), events);
    return;
  }
  const AcpSharedTurn turn = turn_of(state);
  // A thought sent as a tool call joins the thinking text and opens no tool. Since nothing is
  // stored for its id, a later update of that id finds neither a name nor a start time.
  if (kind == "think") {
    std::string thought = title.empty() ? std::string("(thinking)") : title;
    turn->lock()->thought_text += thought;
    events.emplace_back(fe::ThinkingDelta{session_id, std::move(thought)});
    return;
  }
  std::string name = acp_tool_name(kind, title);
  // A second start with the same id overwrites the entry and so restarts its clock.
  turn->lock()->turn_tool_calls[id] = AcpToolCallEntry{name, std::chrono::steady_clock::now()};
  events.emplace_back(fe::ToolUseStart{session_id, id, std::move(name), json::Value(tool_input(update))});
}

void map_plain_tool_call_update(const AcpSharedState& state, std::string_view session_id, const std::string& id,
                                const std::string& status, const json::Value& update, Events& events) {
  const AcpSharedTurn turn = turn_of(state);
  if (status == "completed" || status == "failed") {
    // The result event does not depend on the entry: a call that was never recorded still gets its
    // result.
    turn->lock()->turn_tool_calls.erase(id);
    events.emplace_back(fe::ToolResult{session_id, id, tool_result_text(update), status == "failed"});
    return;
  }
  // Still running, or cancelled (the entry stays): progress under the name
  // it started with.
  std::string name;
  // Stays 0 when the id has no entry, as there is no start time to measure from.
  double elapsed = 0.0;
  {
    auto t = turn->lock();
    if (auto found = t->turn_tool_calls.find(id); found != t->turn_tool_calls.end()) {
      name = found->second.tool_name;
      elapsed = seconds_since(found->second.started_at);
    }
  }
  // Without a recorded name, one is derived from the kind and title of this update.
  if (name.empty()) name = acp_tool_name(tool_kind(update), text_of(update, "title"));
  events.emplace_back(progress_event(session_id, id, std::move(name), elapsed));
}

// What becomes of a task tool call's update.
enum class ChildCallStep {
  kPlain,          // no child: an ordinary tool call
  kProgress,       // the child runs on
  kComplete,       // the child is completed here
  kLeftToGrok,     // Grok's own notifications complete the child
  kFinishedEarly,  // Grok's notifications already completed it
};

// Chooses the step under the child-agents lock and carries it out after that lock is released,
// because the steps take the turn lock. That is why `child` is a local value and not a reference
// into the records.
void map_tool_call_update(const AcpSharedState& state, AgentId agent, std::string_view session_id,
                          const json::Value& update, Events& events) {
  const std::string id = text_of(update, "toolCallId");
  const std::string status = text_of(update, "status");
  const bool terminal = status == "completed" || status == "failed" || status == "cancelled";
  const bool grok = agent == AgentId::kGrok;
  ChildCallStep step = ChildCallStep::kPlain;
  AcpChildAgent child;
  {
    const AcpSharedChildAgents children = child_agents_of(state);
    auto c = children->lock();
    auto found = c->records.find(id);
    // The erase both tests for the mark and uses it up, so one terminal update is swallowed per
    // mark. The order of the conditions matters: an update that is not terminal must leave the
    // mark for the call's real end.
    if (grok && terminal && c->finished_early.erase(id) > 0) {
      step = ChildCallStep::kFinishedEarly;
    } else if (found == c->records.end()) {
      step = ChildCallStep::kPlain;
    } else if (!terminal) {
      step = ChildCallStep::kProgress;
      // A copy, since the child runs on and its record has to stay.
      child = found->second;
    } else if (grok && (found->second.linked() || status == "completed")) {
      // Tells the later finish notification that this call has already ended, so it leaves no mark
      // in `finished_early`. The child record and the turn's tool entry both stay until that
      // notification arrives.
      found->second.tool_call_completed = true;
      step = ChildCallStep::kLeftToGrok;
    } else {
      // Reached by a terminal call of any agent other than Grok, and in a Grok session by a failed
      // or cancelled call whose child was never linked.
      step = ChildCallStep::kComplete;
      // The id was found under this same lock, so the result is dereferenced without a test.
      child = *c->take(id);
    }
  }
  switch (step) {
    case ChildCallStep::kPlain:
      map_plain_tool_call_update(state, session_id, id, status, update, events);
      return;
    case ChildCallStep::kLeftToGrok:
      return;
    case ChildCallStep::kFinishedEarly:
      // The finish notification has already sent the result and the completion, so only the
      // bookkeeping is cleared.
      turn_of(state)->lock()->turn_tool_calls.erase(id);
      return;
    case ChildCallStep::kProgress: {
      std::string title = text_of(update, "title");
      events.emplace_back(progress_event(session_id, id, "Agent", seconds_since(child.started_at)));
      // The update's title serves as the current activity; without one, the child's label stands
      // in.
      events.emplace_back(fe::SubagentProgress{session_id, id, std::nullopt, std::nullopt,
                                               title.empty() ? std::move(child.label) : std::move(title)});
      return;
    }
    case ChildCallStep::kComplete: {
      turn_of(state)->lock()->turn_tool_calls.erase(id);
      // A model named in the final update wins over the one known from the start.
      auto model = child_agent_model(update);
      if (!model) model = std::move(child.model);
      // A cancelled child counts as an error here, unlike a plain call, where "cancelled" is
      // reported as mere progress.
      events.emplace_back(fe::ToolResult{session_id, id, tool_result_text(update), status != "completed"});
      // "completed", "failed" and "cancelled" read as "done", "error" and
      // "interrupted".
      events.emplace_back(fe::SubagentComplete{session_id, id, std::nullopt, std::nullopt, std::move(model),
                                               normalize_child_status(status)});
      return;
    }
  }
}

void map_plan(const AcpSharedState& state, std::string_view session_id, const json::Value& update, Events& events) {
  const json::Value* entries = field(update, "entries");
  json::Array todos = entries != nullptr && entries->is_array() ? plan_entries_to_todos(*entries->as_array())
                                                                : json::Array{};
  std::uint64_t number = 0;
  {
    const AcpSharedTurn turn = turn_of(state);
    auto t = turn->lock();
    // A count of 2 becomes 3 and yields "acp-plan-3". At the maximum the counter stands still
    // instead of wrapping round to 0.
    if (t->plan_count < std::numeric_limits<std::uint64_t>::max()) ++t->plan_count;
    number = t->plan_count;
  }
  std::string plan_id = fmt::format("acp-plan-{}", number);
  // `plan_id` is copied here because the result below still needs it to close the same call.
  events.emplace_back(fe::ToolUseStart{session_id, plan_id, "TodoWrite",
                                       json::Value(json::Object{{"todos", std::move(todos)}})});
  events.emplace_back(fe::ToolResult{session_id, std::move(plan_id), std::nullopt, false});
}

void map_usage(const AcpSharedState& state, std::string_view session_id, const json::Value& update, Events& events) {
  const std::uint64_t used = unsigned_of(update, "used").value_or(0);
  const std::uint64_t size = unsigned_of(update, "size").value_or(0);
  const auto cost = read_usd_cost(copy_of(update, "cost"));
  {
    const AcpSharedTurn turn = turn_of(state);
    auto t = turn->lock();
    // The snapshot is replaced whole, while the cumulative cost changes only when a cost was read.
    // After a cost of 0.12, an update without one leaves the snapshot with no cost and the
    // cumulative value at 0.12. A new cost replaces the old one and is not added to it.
    t->turn_usage_snapshot = AcpUsageSnapshot{used, size, cost};
    if (cost) t->cumulative_cost_usd = cost;
  }
  events.emplace_back(usage_event(session_id, used, size));
}

// The agent's own mode changes move `currentModeId`; leaving its plan mode
// returns a plan (or never set) session to normal, and every other mode
// stays. Entering plan switches the session to plan only from a mode that
// approves every tool: plan approves writes without asking, so from a mode
// that asks for them the agent would widen its own approvals.
std::optional<PermissionMode> map_mode(const AcpSharedState& state, const json::Value& update) {
  // An empty `currentModeId` is still the one the agent named: `modeId` is
  // read only when `currentModeId` is not text at all.
  const std::string mode_id = acp_current_mode_id(update).value_or(std::string());
  // Without a mode id nothing is changed, neither the stored modes nor the permission mode.
  if (mode_id.empty()) return std::nullopt;
  auto s = state->lock();
  // Stored before the permission rules run, so the agent's current mode is recorded even when the
  // session's permission mode stays as it is.
  if (s->modes && s->modes->is_object()) s->modes->as_object()->insert_or_assign("currentModeId", mode_id);
  if (find_plan_mode_id(s->modes) == mode_id) {
    const auto approves_every_tool = [](PermissionMode mode) {
      return mode == PermissionMode::kAutoAccept || mode == PermissionMode::kDontAsk ||
             mode == PermissionMode::kBypassPermissions;
    };
    // A permission mode that was never set does not count as approving every tool, so entering
    // plan leaves it unset and reports nothing.
    if (!s->permission_mode || !approves_every_tool(*s->permission_mode)) return std::nullopt;
    s->permission_mode = PermissionMode::kPlan;
    return s->permission_mode;
  }
  // The mode is returned even when it did not change: a session in `kAutoAccept` that hears of
  // another non-plan mode gets `kAutoAccept` back.
  if (!s->permission_mode || s->permission_mode == PermissionMode::kPlan) s->permission_mode = PermissionMode::kNormal;
  return s->permission_mode;
}

// Replaces the whole list, so an update without an array of commands clears it. The copy is made
// before locking, which leaves only a move under the lock.
void map_commands(const AcpSharedState& state, const json::Value& update) {
  const json::Value* commands = field(update, "availableCommands");
  std::vector<json::Value> copied;
  if (commands != nullptr && commands->is_array()) copied = *commands->as_array();
  state->lock()->available_commands = std::move(copied);
}

void map_unknown(const AcpSharedState& state, AgentId agent, std::string_view session_id, const std::string& kind,
                 const json::Value& update, Events& events) {
  QZ_LOG_WARN(kEventsTarget, "[acp {}] unknown session/update kind '{}' \u2014 payload: {}", session_id, kind,
              json_excerpt(update));
  std::uint32_t count = 0;
  {
    auto s = state->lock();
    // Stopping at the maximum keeps the count from wrapping and reaching the notice number a
    // second time.
    if (s->unknown_update_count < std::numeric_limits<std::uint32_t>::max()) ++s->unknown_update_count;
    count = s->unknown_update_count;
  }
  // Equality, not "at least", is what limits the notice to one: counts 1 to 5 and 7 onward only
  // write the log line.
  if (count != kUnknownKindNoticeAt) return;
  events.emplace_back(fe::SessionNotice{
      session_id, fmt::format("{} sent several updates this app version doesn't understand yet. The session keeps "
                              "working; some activity may not be shown.",
                              agent_display_name(agent))});
}

}  // namespace acp_update_translation_detail

SessionUpdateOutcome map_session_update(const AcpSharedState& state, AgentId agent, std::string_view session_id,
                                        const json::Value& params, bool ignore_mode_update) {
  using namespace acp_update_translation_detail;
  // A static null value gives `update` something to refer to when the key is missing; each lookup
  // in it then reads as absent.
  static const json::Value kAbsent;
  const json::Value* found = field(params, "update");
  const json::Value& update = found != nullptr ? *found : kAbsent;
  const std::string kind = text_of(update, "sessionUpdate");
  SessionUpdateOutcome outcome;
  // Must come before the token total is read: an ignored mode update leaves no trace at all, not
  // even its usage figure.
  if (ignore_mode_update && kind == "current_mode_update") return outcome;
  Events& events = outcome.events;
  map_total_tokens(state, session_id, params, events);
  if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
    map_chunk(state, session_id, update, kind == "agent_thought_chunk", events);
  } else if (kind == "tool_call") {
    map_tool_call(state, session_id, params, update, events);
  } else if (kind == "tool_call_update") {
    map_tool_call_update(state, agent, session_id, update, events);
  } else if (kind == "plan") {
    map_plan(state, session_id, update, events);
  } else if (kind == "usage_update") {
    map_usage(state, session_id, update, events);
  } else if (kind == "current_mode_update") {
    outcome.session_mode = map_mode(state, update);
  } else if (kind == "available_commands_update") {
    map_commands(state, update);
  } else if (kind != "user_message_chunk" && kind != "session_info_update") {
    // The two kinds named in the condition are known and deliberately yield nothing, so they do
    // not count towards the notice. A missing kind reads as "" and ends up here.
    map_unknown(state, agent, session_id, kind, update, events);
  }
  return outcome;
}

}  // namespace qz::agents::acp

/*
 * Turns the chat and activity payloads of one member session into typed events and applies them,
 * one at a time, to the run the member belongs to. The listeners decode a payload, append the
 * result to a queue and start a drain task when none is running. That task finds the run by id for
 * each event, updates it under the registry lock, and calls the sink and the turn-end hook once
 * that lock is released. Queue, draining flag and callbacks sit in one shared state, which a
 * running drain task keeps alive even after the bridge is gone.
 */
#include "team/team_member_bridge.hpp"

#include <deque>
#include <optional>
#include <vector>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"
#include "core/time/clock.hpp"
#include "team/team_capacity.hpp"
#include "team/team_event_readers.hpp"
#include "team/team_registry.hpp"
#include "team/team_reply_intake.hpp"
#include "team/team_run_controls.hpp"
#include "team/team_usage.hpp"
#include "team/team_watchdogs.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::team {

namespace {

// File writes and sub-agent starts and ends are decoded from the activity channel, the other kinds
// from the chat channel.
enum class MemberEventKind {
  kTextComplete,
  kTurnComplete,
  kChildStarted,
  kChildFinished,
  kUsage,
  kModelSettings,
  kRateLimit,
  kFileWrite,
  kQuotaExhausted
};

// An unset field means the payload did not name that setting, which is different from naming an
// empty text or false.
struct MemberSettings {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<bool> fast_mode;
};

struct AccountLimit {
  std::string scope;  // "{scope id}:{limit type}:{window minutes}"
  std::optional<double> used_percent;
  std::optional<double> credit_balance;
};

// The kind decides which of the other fields carries data; the rest keep their defaults. For a
// file write, the text is the path, first as reported and later relative to the workspace.
struct MemberEvent {
  MemberEventKind kind;
  std::string text;  // the full reply text, or the sub-agent's tool-use id
  TeamUsageObservation usage{};
  MemberSettings settings{};
  AccountLimit limit{};
};

// The result points into the parsed value, so callers copy the text before that value goes away.
const std::string* text_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  return field == nullptr ? nullptr : field->as_string();
}

// A number sent as text counts as missing; nothing is converted.
std::optional<double> number_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  if (field == nullptr || !field->is_number()) return std::nullopt;
  return field->as_f64();
}

// The model, effort and fast mode a session start or a confirmed change
// names; a change the agent refused names nothing.
MemberEvent settings_event(const json::Value& value) {
  MemberEvent event{MemberEventKind::kModelSettings, {}};
  if (const json::Value* success = value.find("success"); success != nullptr && success->is_bool()) {
    // The event is still queued with all three settings unset. A payload without a boolean
    // "success", such as a plain session start, is read on as accepted.
    if (!*success->as_bool()) return event;
  }
  if (const std::string* model = text_field(value, "model")) event.settings.model = *model;
  const std::string* effort = text_field(value, "thinking_effort");
  // The second spelling is tried only when the first gives no text, so "thinking_effort" wins when
  // both are present.
  if (effort == nullptr) effort = text_field(value, "effort");
  if (effort != nullptr) event.settings.effort = *effort;
  const json::Value* fast = value.find("fast_mode");
  // The fallback depends on the key being absent: a "fast_mode" that is present but not a boolean
  // leaves the setting unset, even if "fastMode" is valid.
  if (fast == nullptr) fast = value.find("fastMode");
  if (fast != nullptr && fast->is_bool()) event.settings.fast_mode = *fast->as_bool();
  return event;
}

// A provider limit report: the used share of its scope and the account's
// credit balance, each when reported.
MemberEvent rate_limit_event(const json::Value& value) {
  MemberEvent event{MemberEventKind::kRateLimit, {}};
  event.limit.used_percent = number_field(value, "used_percent");
  if (!event.limit.used_percent) {
    // "utilization" is taken as a fraction and scaled to a percentage, so 0.42 becomes 42. It is
    // ignored when "used_percent" is a number.
    if (auto utilization = number_field(value, "utilization")) event.limit.used_percent = *utilization * 100.0;
  }
  const std::string* scope = text_field(value, "scope_id");
  const std::string* type = text_field(value, "rate_limit_type");
  const json::Value* window = value.find("window_duration_mins");
  const std::optional<std::int64_t> minutes = window == nullptr ? std::nullopt : window->as_i64();
  // The key keeps limits of different kinds and windows apart. Scope "main", type "primary" and
  // 300 minutes give "main:primary:300"; a report naming none of them gives
  // "unscoped:usage:unknown".
  event.limit.scope = (scope != nullptr ? *scope : std::string("unscoped")) + ":" +
                      (type != nullptr ? *type : std::string("usage")) + ":" +
                      (minutes ? std::to_string(*minutes) : std::string("unknown"));
  event.limit.credit_balance = parse_credit_balance(value);
  return event;
}

// A turn end or usage update carrying figures, as the run counts them: the
// cumulative figures as totals, the turn's own as deltas.
std::optional<MemberEvent> usage_event(const json::Value& value) {
  auto update = read_turn_usage_update(value);
  if (!update) return std::nullopt;
  MemberEvent event{MemberEventKind::kUsage, {}};
  // Totals and deltas are passed on side by side, without deriving one from the other. Cached
  // input is passed only as a delta, and counts_turn is set only when the update ended a turn, so
  // interim updates do not add turns.
  event.usage = {.input_total = update->cumulative_input_tokens,
                 .output_total = update->cumulative_output_tokens,
                 .reasoning_total = update->cumulative_reasoning_output_tokens,
                 .input_delta = update->input_tokens,
                 .output_delta = update->output_tokens,
                 .reasoning_delta = update->reasoning_output_tokens,
                 .cached_input_delta = update->cache_read_input_tokens,
                 .counts_turn = update->turn_ended};
  return event;
}

// The events of one chat payload, in the order they are taken in: a turn
// end's usage comes before the turn end itself.
std::vector<MemberEvent> decode_chat_event(const std::string& payload) {
  std::vector<MemberEvent> events;
  auto value = json::parse(payload);
  // A payload that does not parse, or has no text "type", yields an empty list, which the enqueue
  // step drops.
  if (!value) return events;
  const json::Value* type = value->find("type");
  if (type == nullptr || !type->is_string()) return events;
  const std::string& kind = *type->as_string();
  if (kind == "session_init" || kind == "model_changed" || kind == "effort_changed") {
    events.push_back(settings_event(*value));
    return events;
  }
  if (kind == "quota_exhausted") {
    events.push_back({MemberEventKind::kQuotaExhausted, {}});
    return events;
  }
  if (kind == "rate_limit_warning") {
    events.push_back(rate_limit_event(*value));
    return events;
  }
  if (*type->as_string() == "text_complete") {
    const json::Value* text = value->find("full_text");
    // A missing or non-text "full_text" becomes an empty reply, which still replaces the text
    // stored for the member.
    events.push_back({MemberEventKind::kTextComplete, text != nullptr && text->is_string() ? *text->as_string() : ""});
    return events;
  }
  // Every type not handled above is tried for usage figures. A "turn_complete" with figures
  // therefore gives two events, usage then turn end, and one without figures gives only the turn
  // end.
  if (auto usage = usage_event(*value)) events.push_back(std::move(*usage));
  if (*type->as_string() == "turn_complete") events.push_back({MemberEventKind::kTurnComplete, {}});
  return events;
}

// Needs both a type and a tool-use id, since the id is what later matches a finish to its start.
// Other activity types give nothing.
std::optional<MemberEvent> decode_child_event(const json::Value& event) {
  const json::Value* type = event.find("type");
  const json::Value* tool_use_id = event.find("tool_use_id");
  if (type == nullptr || !type->is_string() || tool_use_id == nullptr || !tool_use_id->is_string()) {
    return std::nullopt;
  }
  if (*type->as_string() == "subagent_started") {
    return MemberEvent{MemberEventKind::kChildStarted, *tool_use_id->as_string()};
  }
  if (*type->as_string() == "subagent_complete") {
    return MemberEvent{MemberEventKind::kChildFinished, *tool_use_id->as_string()};
  }
  return std::nullopt;
}

std::vector<MemberEvent> decode_activity_event(const std::string& payload) {
  std::vector<MemberEvent> events;
  auto value = json::parse(payload);
  if (!value) return events;
  // Each path a file tool is about to write, for the ownership watchdog.
  for (std::string& path : read_edited_paths(*value)) events.push_back({MemberEventKind::kFileWrite, std::move(path)});
  // File writes take precedence: a payload that yielded paths is not also read as a sub-agent
  // event.
  if (!events.empty()) return events;
  if (auto child = decode_child_event(*value)) events.push_back(std::move(*child));
  return events;
}

}  // namespace

// Owned jointly by the bridge and by a running drain task; the listeners hold it only weakly.
struct TeamMemberBridgeState {
  struct Queue {
    std::deque<MemberEvent> events;
    // True from the moment an enqueue decides to start a drain task until that task finds the
    // queue empty. Both changes happen under the queue lock, which keeps it to one task per state.
    bool draining = false;
  };
  boost::asio::any_io_executor executor;
  // Not owned. The registry has to outlive the bridge and also a drain task that is still running
  // after the bridge stopped.
  TeamRegistry* registry = nullptr;
  std::string run_id;
  std::string session_id;
  TeamBatchSink sink;
  TeamTurnEndHook on_turn_end;
  sync::Guarded<Queue> queue;
};

namespace {

// The one drain task of a member: runs while the queue holds events.
boost::asio::awaitable<void> drain_member_events(std::shared_ptr<TeamMemberBridgeState> state) {
  while (true) {
    std::optional<MemberEvent> next;
    {
      auto queue = state->queue.lock();
      // Testing for empty and clearing the flag under one lock closes a gap: an event pushed just
      // before is seen here, and one pushed just after finds the flag false and starts a new task.
      if (queue->events.empty()) {
        queue->draining = false;
        co_return;
      }
      // The event is moved out so that the queue lock is free before the awaits below; listeners
      // can keep adding while this one is applied.
      next = std::move(queue->events.front());
      queue->events.pop_front();
    }
    if (next->kind == MemberEventKind::kFileWrite) {
      // The path is resolved against the workspace outside the run table.
      std::optional<std::string> workspace;
      {
        auto runs = co_await state->registry->runs.lock();
        if (auto run = runs->find(state->run_id); run != runs->end()) {
          workspace = run->second.coordinator.workspace_path;
        }
      }
      // The run is gone, so the write has nothing to be checked against; the loop goes on to empty
      // the queue.
      if (!workspace) continue;
      next->text = workspace_relative_path(*workspace, next->text);
    }
    // Filled under the registry lock but used after it, hence declared outside the block.
    std::optional<TeamChangeBatch> batch;
    bool turn_ended = false;
    {
      auto runs = co_await state->registry->runs.lock();
      // Looked up again for file writes too, because the run may have been removed while the lock
      // was free.
      auto run = runs->find(state->run_id);
      if (run == runs->end()) continue;
      auto& children = run->second.runtime.active_native_children;
      switch (next->kind) {
        case MemberEventKind::kTextComplete:
          // Each complete text replaces the one before, so at a turn end the latest text is the
          // one stored.
          run->second.coordinator.member_texts[state->session_id] = std::move(next->text);
          break;
        case MemberEventKind::kTurnComplete:
          turn_ended = true;
          batch = take_member_reply(run->second, state->session_id, time::unix_millis());
          end_root_turn(run->second.runtime, state->session_id);
          break;
        case MemberEventKind::kChildStarted:
          // Entries pair the session with the tool-use id, so a finish removes only the entry that
          // this member started under the same id.
          children.emplace(state->session_id, std::move(next->text));
          break;
        case MemberEventKind::kChildFinished:
          children.erase({state->session_id, next->text});
          break;
        case MemberEventKind::kUsage:
          record_member_usage(run->second.runtime, state->session_id, next->usage, time::unix_millis());
          break;
        case MemberEventKind::kModelSettings:
          record_member_model(run->second.runtime, state->session_id, next->settings.model, next->settings.effort,
                              next->settings.fast_mode);
          break;
        case MemberEventKind::kRateLimit:
          // The two figures are independent: a report with only a credit balance records no quota,
          // and one without a balance leaves the last known balance in place.
          if (next->limit.used_percent) {
            record_account_quota(run->second.runtime, next->limit.scope, *next->limit.used_percent,
                                 time::unix_millis());
          }
          if (next->limit.credit_balance) run->second.runtime.account_credit_balance = next->limit.credit_balance;
          break;
        case MemberEventKind::kQuotaExhausted: {
          TeamChangeBatch paused = record_quota_paused(run->second, state->session_id);
          // An unchanged result is dropped here, so the sink is not called for a pause that
          // altered nothing.
          if (paused.changed) batch = std::move(paused);
          break;
        }
        case MemberEventKind::kFileWrite: {
          TeamChangeBatch violation =
              record_ownership_violation(run->second, state->session_id, next->text, time::unix_millis());
          if (violation.changed) batch = std::move(violation);
          break;
        }
      }
    }
    // Called without the registry lock, so the receiver can take that lock itself. The batch goes
    // out before the turn-end hook, which runs whether or not there was a batch.
    if (batch && state->sink) state->sink(state->run_id, std::move(*batch));
    if (turn_ended && state->on_turn_end) state->on_turn_end(state->run_id, state->session_id);
  }
}

}  // namespace

TeamMemberBridge& TeamMemberBridge::operator=(TeamMemberBridge&& other) noexcept {
  if (this != &other) {
    // The listeners held so far are dropped before the new ones are taken over, and the self-check
    // keeps a self-assignment from dropping its own.
    stop();
    state_ = std::move(other.state_);
    chat_ = std::move(other.chat_);
    activity_ = std::move(other.activity_);
  }
  return *this;
}

// Leaves the shared state alone: a drain task holds its own reference and finishes the queue.
void TeamMemberBridge::stop() {
  chat_.reset();
  activity_.reset();
}

TeamMemberBridge start_team_member_bridge(const shell::ApplicationHandle& app, boost::asio::any_io_executor executor,
                                          TeamRegistry& registry, std::string run_id, std::string session_id,
                                          TeamBatchSink sink, TeamTurnEndHook on_turn_end) {
  auto state = std::make_shared<TeamMemberBridgeState>();
  state->executor = std::move(executor);
  state->registry = &registry;
  state->run_id = std::move(run_id);
  state->session_id = session_id;
  state->sink = std::move(sink);
  state->on_turn_end = std::move(on_turn_end);
  // The listeners keep no owning reference, so a late payload finds nothing to lock once the
  // bridge and its drain task are gone, and is dropped.
  std::weak_ptr<TeamMemberBridgeState> weak = state;
  TeamMemberBridge bridge;
  auto enqueue = [weak](std::vector<MemberEvent> events) {
    auto held = weak.lock();
    if (events.empty() || !held) return;
    bool start_drain = false;
    {
      auto queue = held->queue.lock();
      for (MemberEvent& event : events) queue->events.push_back(std::move(event));
      // The exchange returns the old flag. The first list finds false and starts a task; a list
      // arriving during the drain finds true and only adds its events.
      start_drain = !std::exchange(queue->draining, true);
    }
    // Started after the queue lock is released. Passing the owning pointer keeps the state alive
    // for the whole drain.
    if (start_drain) rt::spawn_detached_later(held->executor, drain_member_events(held));
  };
  bridge.chat_ = app.listen("codex-chat-" + session_id,
                            [enqueue](const std::string& payload) { enqueue(decode_chat_event(payload)); });
  bridge.activity_ = app.listen("codex-activity-" + session_id,
                                [enqueue](const std::string& payload) { enqueue(decode_activity_event(payload)); });
  // Handed over last: the local pointer keeps the state alive for payloads that arrive as soon as
  // the listeners are registered.
  bridge.state_ = std::move(state);
  return bridge;
}

}  // namespace qz::team

#pragma GCC diagnostic pop

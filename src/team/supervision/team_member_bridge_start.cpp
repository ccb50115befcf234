/*
 * Listens to one member's chat and activity channels and applies what arrives to the run, one
 * event at a time and in order. The listener callbacks only decode the JSON payload and push the
 * event onto a guarded queue; a push into an idle queue spawns the drain task, which ends when the
 * queue is empty. The drain passes usage, settings, limits and final texts to take_figure and
 * everything else to take_event. Since at most one drain runs per member, the usage tally and the
 * handled count need no lock of their own.
 */
#include "team/supervision/team_member_bridge_start.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"
#include "core/time/clock.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_turn_usage_tally.hpp"
#include "team/economics/team_usage.hpp"
#include "team/economics/team_usage_announcement.hpp"
#include "team/members/team_event_readers.hpp"
#include "team/state/team_registry.hpp"
#include "team/supervision/team_native_activity.hpp"
#include "team/supervision/team_turn_settlement.hpp"

namespace qz::team {

namespace {

enum class MemberEventKind {
  kTextComplete,
  kTurnComplete,
  kUsage,
  kModelSettings,
  kRateLimit,
  kOutput,
  kProcessExited,
  kQuotaExhausted,
  kActivity
};

// An empty field means the event did not name that setting, which for fast_mode is different from
// naming it as off.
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

// One flat record serves every kind: the decoder fills the fields that belong to the kind and
// leaves the others at their defaults, so check kind before reading them.
struct MemberEvent {
  MemberEventKind kind;
  std::string text;                          // the full reply text
  std::optional<TeamUsageObservation> usage{};
  std::string turn_status{};                 // how a turn ended
  MemberSettings settings{};
  AccountLimit limit{};
  NativeActivity activity{};
};

// Figures only change the run's usage picture: each is taken in and
// announced on its own, with no turn settled or fenced.
bool is_figure(MemberEventKind kind) {
  // This split decides which switch sees an event. A new kind listed here needs a case in
  // take_figure, any other new kind one in take_event; both drop a kind they don't know through
  // their default branch.
  return kind == MemberEventKind::kTextComplete || kind == MemberEventKind::kUsage ||
         kind == MemberEventKind::kModelSettings || kind == MemberEventKind::kRateLimit;
}

// The pointer leads into the parsed value, so it must not outlive it. Null stands for a missing
// key as well as for a value that is not a string.
const std::string* text_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  return field == nullptr ? nullptr : field->as_string();
}

std::optional<double> number_field(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  if (field == nullptr || !field->is_number()) return std::nullopt;
  return field->as_f64();
}

// The model, effort and fast mode a session start or a confirmed change
// names; a change the agent refused names nothing.
MemberEvent settings_event(const json::Value& value) {
  MemberEvent event{MemberEventKind::kModelSettings, {}};
  // A missing or non-boolean "success" counts as accepted. A refusal still yields an event, only
  // with empty settings, so the drain handles and announces it like any other.
  if (const json::Value* success = value.find("success"); success != nullptr && success->is_bool()) {
    if (!*success->as_bool()) return event;
  }
  if (const std::string* model = text_field(value, "model")) event.settings.model = *model;
  // The first key present decides: a value of another type is no effort.
  const std::string* effort =
      value.find("thinking_effort") != nullptr ? text_field(value, "thinking_effort") : text_field(value, "effort");
  if (effort != nullptr) event.settings.effort = *effort;
  const json::Value* fast = value.find("fast_mode");
  // The second spelling is tried only when the first key is absent; a "fast_mode" of another type
  // therefore hides a valid "fastMode".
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
    // A utilization above 1 is a percentage already, a smaller one a share.
    if (auto utilization = number_field(value, "utilization")) {
      // For example 0.85 becomes 85, 42 stays 42, and exactly 1.0 is read as a full share and
      // becomes 100. This is used only when no numeric used_percent was reported.
      event.limit.used_percent = *utilization > 1.0 ? *utilization : *utilization * 100.0;
    }
  }
  const std::string* scope = text_field(value, "scope_id");
  const std::string* type = text_field(value, "rate_limit_type");
  const json::Value* window = value.find("window_duration_mins");
  const std::optional<std::uint64_t> minutes = window == nullptr ? std::nullopt : window->as_u64();
  // The key has three parts so that different windows of one scope are recorded separately. Scope
  // "main" with no type and 300 minutes gives "main:usage:300"; a report that names none of them
  // gives "unscoped:usage:unknown".
  event.limit.scope = (scope != nullptr ? *scope : std::string("unscoped")) + ":" +
                      (type != nullptr ? *type : std::string("usage")) + ":" +
                      (minutes ? std::to_string(*minutes) : std::string("unknown"));
  event.limit.credit_balance = parse_credit_balance(value);
  return event;
}

// A turn end's or usage update's figures, as the run counts them: the
// cumulative figures as totals, the turn's own as deltas.
std::optional<TeamUsageObservation> usage_of(const json::Value& value) {
  auto update = read_turn_usage_update(value);
  if (!update) return std::nullopt;
  return TeamUsageObservation{.input_total = update->cumulative_input_tokens,
                              .output_total = update->cumulative_output_tokens,
                              .reasoning_total = update->cumulative_reasoning_output_tokens,
                              .input_delta = update->input_tokens,
                              .output_delta = update->output_tokens,
                              .reasoning_delta = update->reasoning_output_tokens,
                              .cached_input_delta = update->cache_read_input_tokens,
                              .counts_turn = update->turn_ended};
}

// Invalid JSON, a missing or non-string "type" and an unknown kind all give nullopt, which the
// enqueue step drops without counting it as handled.
std::optional<MemberEvent> decode_chat_event(const std::string& payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  const json::Value* type = value->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string& kind = *type->as_string();
  if (kind == "session_init" || kind == "model_changed" || kind == "effort_changed") return settings_event(*value);
  if (kind == "rate_limit_warning") return rate_limit_event(*value);
  if (kind == "quota_exhausted") return MemberEvent{MemberEventKind::kQuotaExhausted, {}};
  if (kind == "process_exited") return MemberEvent{MemberEventKind::kProcessExited, {}};
  // The delta's text is not kept: for the fence check it matters only that the member produced
  // output.
  if (kind == "text_delta" || kind == "thinking_delta") return MemberEvent{MemberEventKind::kOutput, {}};
  if (kind == "text_complete") {
    const json::Value* text = value->find("full_text");
    // A missing or non-string full_text becomes an empty string, and that still replaces the
    // member's previous text in take_figure.
    return MemberEvent{MemberEventKind::kTextComplete, text != nullptr && text->is_string() ? *text->as_string() : ""};
  }
  if (kind == "usage_update") {
    MemberEvent event{MemberEventKind::kUsage, {}};
    event.usage = usage_of(*value);
    return event;
  }
  if (kind == "turn_complete") {
    MemberEvent event{MemberEventKind::kTurnComplete, {}};
    event.usage = usage_of(*value);
    event.turn_status = std::string(classify_turn_terminal_status(*value));
    return event;
  }
  return std::nullopt;
}

std::optional<MemberEvent> decode_activity_event(const std::string& payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  auto activity = read_native_activity(*value);
  if (!activity) return std::nullopt;
  MemberEvent event{MemberEventKind::kActivity, {}};
  event.activity = std::move(*activity);
  return event;
}

}  // namespace

// Shared by the listeners and the drain. The listeners touch only the queue and the executor;
// everything the drain changes besides the queue belongs to it alone.
struct TeamMemberBridgeState {
  struct Queue {
    std::deque<MemberEvent> events;
    // True from the push that starts a drain until that drain finds the queue empty; both changes
    // are made under the queue lock.
    bool draining = false;
  };
  TeamMemberEvents events;
  boost::asio::any_io_executor executor;
  std::string run_id;
  std::string session_id;
  TeamEventHandledHook on_handled;
  std::uint64_t handled = 0;  // by the drain only
  TeamTurnUsageTally turn_usage;  // by the drain only
  sync::Guarded<Queue> queue;
};

namespace {

// A figure's registry change, then the refreshes it calls for and the run's
// state announced: usage and limits refresh the economics, every figure but a
// final text is announced.
boost::asio::awaitable<void> take_figure(TeamMemberBridgeState& state, MemberEvent& event) {
  const TeamMemberEvents& events = state.events;
  {
    // The run table is locked only for this block, so the awaited follow-ups below run without
    // holding it. If the run has left the table the change is skipped, but the follow-ups are
    // still called with its id.
    auto runs = co_await events.registry->runs.lock();
    auto found = runs->find(state.run_id);
    if (found != runs->end()) {
      TeamRunState& run = found->second;
      const std::int64_t now = time::unix_millis();
      switch (event.kind) {
        case MemberEventKind::kTextComplete:
          run.coordinator.member_texts[state.session_id] = std::move(event.text);
          break;
        case MemberEventKind::kUsage:
          if (event.usage) record_member_usage(run.runtime, state.session_id, *event.usage, now);
          break;
        case MemberEventKind::kModelSettings:
          record_member_model(run.runtime, state.session_id, event.settings.model, event.settings.effort,
                              event.settings.fast_mode);
          break;
        case MemberEventKind::kRateLimit:
          if (event.limit.used_percent) {
            record_account_quota(run.runtime, event.limit.scope, *event.limit.used_percent, now);
          }
          // A report without a balance leaves the last known one in place.
          if (event.limit.credit_balance) run.runtime.account_credit_balance = event.limit.credit_balance;
          break;
        default:
          break;
      }
    }
  }
  if (event.kind == MemberEventKind::kModelSettings) {
    co_await enrich_member_turns(events, state.run_id, state.session_id, event.settings.model, event.settings.effort,
                                 event.settings.fast_mode);
  }
  const bool economics = event.kind == MemberEventKind::kUsage || event.kind == MemberEventKind::kRateLimit;
  // Without a main database the refresh is skipped. Its result is discarded, so a failed refresh
  // does not hold back the announcement.
  if (economics && events.main_database != nullptr) {
    (void)co_await refresh_team_economics(*events.registry, events.database(), state.run_id);
  }
  if (event.kind != MemberEventKind::kTextComplete) co_await announce_team_usage(events, state.run_id);
}

// The event is taken by value so that the coroutine owns it across its suspensions.
boost::asio::awaitable<void> take_event(TeamMemberBridgeState& state, MemberEvent event) {
  const TeamMemberEvents& events = state.events;
  switch (event.kind) {
    case MemberEventKind::kTurnComplete:
      co_await settle_member_turn(events, state.run_id, state.session_id, std::move(event.usage),
                                  std::move(event.turn_status));
      break;
    case MemberEventKind::kOutput:
      co_await fence_unadmitted_output(events, state.run_id, state.session_id);
      break;
    case MemberEventKind::kProcessExited:
      co_await terminalize_crashed_member(events, state.run_id, state.session_id);
      break;
    case MemberEventKind::kQuotaExhausted:
      co_await fence_quota_exhausted(events, state.run_id, state.session_id);
      break;
    case MemberEventKind::kActivity:
      co_await attribute_native_activity(events, state.run_id, state.session_id, std::move(event.activity));
      break;
    default:
      break;
  }
}

// The one drain task of a member: runs while the queue holds events.
boost::asio::awaitable<void> drain_member_events(std::shared_ptr<TeamMemberBridgeState> state) {
  while (true) {
    std::optional<MemberEvent> next;
    {
      // The lock covers only the pop and is released before any co_await. The empty check and the
      // clearing of draining must stay under the same lock: otherwise a push between them would
      // see draining still set, start no task, and leave its event waiting for the next push.
      auto queue = state->queue.lock();
      if (queue->events.empty()) {
        queue->draining = false;
        co_return;
      }
      next = std::move(queue->events.front());
      queue->events.pop_front();
    }
    // The tally has to see each usage update before the turn end that closes it, which the queue
    // order provides. What close returns replaces the turn end's own figures before they are
    // settled, and a process exit resets the tally so that an unfinished turn does not carry over.
    if (next->kind == MemberEventKind::kUsage && next->usage) state->turn_usage.observe(*next->usage);
    if (next->kind == MemberEventKind::kTurnComplete) next->usage = state->turn_usage.close(std::move(next->usage));
    if (next->kind == MemberEventKind::kProcessExited) state->turn_usage.reset();
    if (is_figure(next->kind)) {
      co_await take_figure(*state, *next);
    } else {
      co_await take_event(*state, std::move(*next));
    }
    // Counted once the event and its awaited follow-ups are done, so the hook receives 1, 2, 3 and
    // so on, each after the effects of that event.
    ++state->handled;
    if (state->on_handled) state->on_handled(state->handled);
  }
}

}  // namespace

TeamMemberBridge start_team_member_bridge(TeamMemberEvents events, boost::asio::any_io_executor executor,
                                          std::string run_id, std::string session_id,
                                          TeamEventHandledHook on_handled) {
  // An application already gone has no events left to hear: the bridge stays stopped.
  const std::optional<shell::ApplicationHandle> app = events.app.lock();
  // The handle is taken from events before events is moved into the state, and it keeps the
  // application alive until both listeners are registered.
  if (!app) return {};
  auto state = std::make_shared<TeamMemberBridgeState>();
  state->events = std::move(events);
  state->executor = std::move(executor);
  state->run_id = std::move(run_id);
  // Copied rather than moved, because the channel names below still need it.
  state->session_id = session_id;
  state->on_handled = std::move(on_handled);
  // The listeners hold the state weakly, so a callback that fires after the state is gone does
  // nothing. A running drain holds it strongly and can finish the queue even if the bridge is
  // dropped meanwhile.
  std::weak_ptr<TeamMemberBridgeState> weak = state;
  TeamMemberBridge bridge;
  auto enqueue = [weak](std::optional<MemberEvent> event) {
    auto held = weak.lock();
    if (!event || !held) return;
    bool start_drain = false;
    {
      auto queue = held->queue.lock();
      queue->events.push_back(std::move(*event));
      // exchange returns the old flag: false means the queue was idle and this push must start the
      // drain, true means a running drain will reach the event.
      start_drain = !std::exchange(queue->draining, true);
    }
    // Spawned after the queue lock is released, since the drain takes the same lock first.
    if (start_drain) rt::spawn_detached_later(held->executor, drain_member_events(held));
  };
  bridge.chat_ = app->listen("codex-chat-" + session_id,
                             [enqueue](const std::string& payload) { enqueue(decode_chat_event(payload)); });
  // Both channels feed the same queue, so chat and activity events are applied in the order they
  // were pushed, never side by side.
  bridge.activity_ = app->listen("codex-activity-" + session_id,
                                 [enqueue](const std::string& payload) { enqueue(decode_activity_event(payload)); });
  bridge.state_ = std::move(state);
  return bridge;
}

}  // namespace qz::team

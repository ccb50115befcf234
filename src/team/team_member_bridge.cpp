#include "team/team_member_bridge.hpp"

#include <deque>
#include <optional>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"
#include "core/time/clock.hpp"
#include "team/team_capacity.hpp"
#include "team/team_registry.hpp"
#include "team/team_reply_intake.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::team {

namespace {

enum class MemberEventKind { kTextComplete, kTurnComplete, kChildStarted, kChildFinished };

struct MemberEvent {
  MemberEventKind kind;
  std::string text;  // the full reply text, or the sub-agent's tool-use id
};

std::optional<MemberEvent> decode_chat_event(const std::string& payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  const json::Value* type = value->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  if (*type->as_string() == "text_complete") {
    const json::Value* text = value->find("full_text");
    return MemberEvent{MemberEventKind::kTextComplete,
                       text != nullptr && text->is_string() ? *text->as_string() : std::string()};
  }
  if (*type->as_string() == "turn_complete") return MemberEvent{MemberEventKind::kTurnComplete, {}};
  return std::nullopt;
}

std::optional<MemberEvent> decode_activity_event(const std::string& payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  const json::Value* type = value->find("type");
  const json::Value* tool_use_id = value->find("tool_use_id");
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

}  // namespace

struct TeamMemberBridgeState {
  struct Queue {
    std::deque<MemberEvent> events;
    bool draining = false;
  };
  boost::asio::any_io_executor executor;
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
      if (queue->events.empty()) {
        queue->draining = false;
        co_return;
      }
      next = std::move(queue->events.front());
      queue->events.pop_front();
    }
    std::optional<TeamChangeBatch> batch;
    {
      auto runs = co_await state->registry->runs.lock();
      auto run = runs->find(state->run_id);
      if (run == runs->end()) continue;
      auto& children = run->second.runtime.active_native_children;
      switch (next->kind) {
        case MemberEventKind::kTextComplete:
          run->second.coordinator.member_texts[state->session_id] = std::move(next->text);
          break;
        case MemberEventKind::kTurnComplete:
          batch = take_member_reply(run->second, state->session_id, time::unix_millis());
          end_root_turn(run->second.runtime, state->session_id);
          break;
        case MemberEventKind::kChildStarted:
          children.emplace(state->session_id, std::move(next->text));
          break;
        case MemberEventKind::kChildFinished:
          children.erase({state->session_id, next->text});
          break;
      }
    }
    if (batch && state->sink) state->sink(state->run_id, std::move(*batch));
    if (batch && state->on_turn_end) state->on_turn_end(state->run_id, state->session_id);
  }
}

}  // namespace

TeamMemberBridge& TeamMemberBridge::operator=(TeamMemberBridge&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    chat_ = std::move(other.chat_);
    activity_ = std::move(other.activity_);
  }
  return *this;
}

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
  std::weak_ptr<TeamMemberBridgeState> weak = state;
  TeamMemberBridge bridge;
  auto enqueue = [weak](std::optional<MemberEvent> event) {
    auto held = weak.lock();
    if (!event || !held) return;
    bool start_drain = false;
    {
      auto queue = held->queue.lock();
      queue->events.push_back(std::move(*event));
      start_drain = !std::exchange(queue->draining, true);
    }
    if (start_drain) rt::spawn_detached_later(held->executor, drain_member_events(held));
  };
  bridge.chat_ = app.listen("codex-chat-" + session_id,
                            [enqueue](const std::string& payload) { enqueue(decode_chat_event(payload)); });
  bridge.activity_ = app.listen("codex-activity-" + session_id,
                                [enqueue](const std::string& payload) { enqueue(decode_activity_event(payload)); });
  bridge.state_ = std::move(state);
  return bridge;
}

}  // namespace qz::team

#pragma GCC diagnostic pop

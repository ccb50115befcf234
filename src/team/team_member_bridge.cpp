#include "team/team_member_bridge.hpp"

#include <deque>
#include <optional>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"
#include "core/time/clock.hpp"
#include "team/team_reply_intake.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::team {

namespace {

enum class MemberEventKind { kTextComplete, kTurnComplete };

struct MemberEvent {
  MemberEventKind kind;
  std::string full_text;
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
      if (next->kind == MemberEventKind::kTextComplete) {
        run->second.coordinator.member_texts[state->session_id] = std::move(next->full_text);
      } else {
        batch = take_member_reply(run->second, state->session_id, time::unix_millis());
      }
    }
    if (batch && state->sink) state->sink(state->run_id, std::move(*batch));
  }
}

}  // namespace

TeamMemberBridge& TeamMemberBridge::operator=(TeamMemberBridge&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    subscription_ = std::move(other.subscription_);
  }
  return *this;
}

void TeamMemberBridge::stop() { subscription_.reset(); }

TeamMemberBridge start_team_member_bridge(const shell::ApplicationHandle& app, boost::asio::any_io_executor executor,
                                          TeamRegistry& registry, std::string run_id, std::string session_id,
                                          TeamBatchSink sink) {
  auto state = std::make_shared<TeamMemberBridgeState>();
  state->executor = std::move(executor);
  state->registry = &registry;
  state->run_id = std::move(run_id);
  state->session_id = session_id;
  state->sink = std::move(sink);
  std::weak_ptr<TeamMemberBridgeState> weak = state;
  TeamMemberBridge bridge;
  bridge.subscription_ = app.listen("codex-chat-" + session_id, [weak](const std::string& payload) {
    auto event = decode_chat_event(payload);
    auto held = weak.lock();
    if (!event || !held) return;
    bool start_drain = false;
    {
      auto queue = held->queue.lock();
      queue->events.push_back(std::move(*event));
      start_drain = !std::exchange(queue->draining, true);
    }
    if (start_drain) rt::spawn_detached_later(held->executor, drain_member_events(held));
  });
  bridge.state_ = std::move(state);
  return bridge;
}

}  // namespace qz::team

#pragma GCC diagnostic pop

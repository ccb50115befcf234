#include "agents/acp/acp_notification_pump.hpp"

#include <deque>
#include <utility>

#include "agents/acp/acp_agent_requests.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::agents::acp {

namespace acp_notification_pump_detail {

struct PumpQueue {
  std::deque<std::pair<std::string, json::Value>> queued;
  // A drain task is running: it takes what is queued until the queue is empty.
  bool draining = false;
};

struct AcpNotificationPump {
  std::string session_id;
  AcpSharedState state;
  sync::Guarded<PumpQueue> queue;
};

void take_acp_notification(AcpNotificationPump& pump, const std::string& method, const json::Value&) {
  QZ_LOG_DEBUG(kAcpTarget, "[acp {}] notification {}", pump.session_id, method);
  if (method == "session/update") ++pump.state->lock()->unknown_update_count;
}

boost::asio::awaitable<void> drain_acp_notifications(std::shared_ptr<AcpNotificationPump> pump) {
  for (;;) {
    std::deque<std::pair<std::string, json::Value>> batch;
    {
      auto queue = pump->queue.lock();
      if (queue->queued.empty()) {
        queue->draining = false;
        co_return;
      }
      batch.swap(queue->queued);
    }
    for (const auto& [method, params] : batch) take_acp_notification(*pump, method, params);
  }
}

}  // namespace acp_notification_pump_detail

AcpNotificationSink make_acp_notification_pump(boost::asio::any_io_executor executor, std::string session_id,
                                               AcpSharedState state) {
  using namespace acp_notification_pump_detail;
  auto pump = std::make_shared<AcpNotificationPump>();
  pump->session_id = std::move(session_id);
  pump->state = std::move(state);
  return [executor = std::move(executor), pump](std::string method, json::Value params) {
    bool start = false;
    {
      auto queue = pump->queue.lock();
      queue->queued.emplace_back(std::move(method), std::move(params));
      start = !std::exchange(queue->draining, true);
    }
    if (start) rt::spawn_detached(executor, drain_acp_notifications(pump));
  };
}

}  // namespace qz::agents::acp

#pragma GCC diagnostic pop

#include "agents/codex/codex_notification_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "agents/approval/team_worker_gate.hpp"
#include "agents/app_state.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_translation.hpp"
#include "agents/rpc/read_batch.hpp"
#include "core/log/log.hpp"
#include "storage/records/team_runs.hpp"

namespace qz::agents::codex {

namespace codex_notification_worker_detail {

struct NotificationQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::string, json::Value>> items;
  bool senders_gone = false;
  bool worker_gone = false;
};

// Closes the queue for the worker when the last sink copy goes.
struct SinkLifetime {
  explicit SinkLifetime(std::shared_ptr<NotificationQueue> queue) : queue(std::move(queue)) {}
  SinkLifetime(const SinkLifetime&) = delete;
  SinkLifetime& operator=(const SinkLifetime&) = delete;
  ~SinkLifetime() {
    {
      std::lock_guard lock(queue->mutex);
      queue->senders_gone = true;
    }
    queue->ready.notify_all();
  }
  std::shared_ptr<NotificationQueue> queue;
};

// The item is `params.item`, or the params themselves when they carry none.
bool is_file_change_item_notification(const std::string& method, const json::Value& params) {
  if (method != "item/started" && method != "item/completed") return false;
  const json::Value* item = params.find("item");
  const json::Value* type = (item != nullptr ? *item : params).find("type");
  return type != nullptr && type->is_string() && *type->as_string() == "fileChange";
}

// A Team run's worker or lead, by the session's durable Team role; when that
// cannot be read, by the Team binding check.
bool is_team_session(AppState& state, const std::string& session_id) {
  auto role = storage::get_session_team_role(*state.database, session_id);
  if (role.has_value()) {
    return *role && (*role)->first && ((*role)->second == "worker" || (*role)->second == "lead");
  }
  QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] could not resolve Team identity for child-write telemetry: {}",
              session_id, role.error().display());
  return state.team_worker_gate && state.team_worker_gate->check_binding(state, session_id, {}).has_value();
}

void run_worker(CodexNotificationContext context, std::shared_ptr<NotificationQueue> queue) {
  std::deque<std::pair<std::string, json::Value>> items;
  for (;;) {
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return !queue->items.empty() || queue->senders_gone; });
      if (queue->items.empty()) {
        queue->worker_gone = true;
        return;
      }
      // Everything waiting at once: the notifications of a whole read.
      items.swap(queue->items);
    }
    // Their interface events reach the main loop together.
    shell::EventBatch batch(context.app);
    for (auto& [method, params] : items) {
      context.team_write = false;
      if (is_file_change_item_notification(method, params)) {
        if (auto* state = context.app.state().try_get<AppState>()) {
          context.team_write = is_team_session(*state, context.session_id);
        }
      }
      translate_and_emit_codex_notification(context, method, params);
    }
    items.clear();
  }
}

}  // namespace codex_notification_worker_detail

CodexNotificationSink start_notification_worker(shell::ApplicationHandle app, std::string session_id,
                                                std::shared_ptr<CodexThreadState> thread_state) {
  using namespace codex_notification_worker_detail;
  auto queue = std::make_shared<NotificationQueue>();
  CodexNotificationContext context{std::move(app), std::move(session_id), thread_state, false};
  std::thread(run_worker, std::move(context), queue).detach();
  auto lifetime = std::make_shared<SinkLifetime>(queue);
  return [lifetime, thread_state](std::string method, json::Value params) {
    thread_state->observe_codex_notification(method, params);
    auto& q = *lifetime->queue;
    bool was_empty = false;
    {
      std::lock_guard lock(q.mutex);
      if (q.worker_gone) {
        QZ_LOG_WARN(kCodexSpawnTarget, "[codex] notification worker closed; dropping {}", method);
        return;
      }
      was_empty = q.items.empty();
      q.items.emplace_back(std::move(method), std::move(params));
    }
    // The worker waits only on an empty queue: one wake-up for what the
    // read it came in gives, once the reader has queued all of it.
    if (was_empty) rpc::wake_after_read([queue = lifetime->queue] { queue->ready.notify_one(); });
  };
}

}  // namespace qz::agents::codex

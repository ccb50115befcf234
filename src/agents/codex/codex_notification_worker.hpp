#pragma once
// The notification worker of one Codex session: an unbounded queue of the
// app-server's notifications and one thread that translates and emits them
// in line order. The sink (the client's notification handler) first lets
// the thread state observe the notification, then queues it without ever
// waiting; the worker wakes once for what a read of the output gave (see
// rpc::ReadBatch) and handles everything waiting at once, its interface
// events handed on together. Once the last copy of the sink is gone the
// worker drains the queue and ends. A notification that arrives after the worker ended is
// dropped with "[codex] notification worker closed; dropping {}".

#include <functional>
#include <memory>
#include <string>

#include "agents/codex/codex_thread_state.hpp"
#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

using CodexNotificationSink = std::function<void(std::string method, json::Value params)>;

[[nodiscard]] CodexNotificationSink start_notification_worker(shell::ApplicationHandle app, std::string session_id,
                                                              std::shared_ptr<CodexThreadState> thread_state);

}  // namespace qz::agents::codex

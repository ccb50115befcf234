/*
 * Lets a test run one approval decision to its end as a plain call and then look at what it
 * emitted. decide() drives the coroutine on an io_context of its own; the emit callback placed in
 * the services leads back to the emitter, which records the event and can resolve the question
 * through the same broker the decision waits on. Sessions, modes, the answer callback and the
 * failure flag are to be set before decide(), since it returns only when the decision is complete.
 */
#pragma once
// Runs the approval decision in-process: an application handle with AppState,
// a recording emitter that can answer the questions it sees, and a short
// injected wait for the user.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>
#include <chrono>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/tool_decision.hpp"
#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::approval_server::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class RecordingEmitter {
 public:
  // What to do with a question: nothing (it waits), or an answer.
  std::function<std::optional<agents::ApprovalAnswer>(const EmittedEvent&)> answer;
  // Checked before anything is recorded, so a failed emit leaves no entry in events() and does not
  // reach `answer`.
  bool fail = false;

  std::vector<EmittedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (at most 10 s) until `count` events named `name` were emitted.
  bool wait_for(std::string_view name, std::size_t count) {
    std::unique_lock lock(mutex_);
    return emitted_.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<std::size_t>(std::ranges::count_if(events_, [&](const auto& e) { return e.name == name; })) >=
             count;
    });
  }
  std::vector<EmittedEvent> named(std::string_view name) {
    std::vector<EmittedEvent> out;
    for (auto& event : events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }

  Result<void, std::string> emit(agents::ApprovalBroker& broker, std::string_view event, const std::string& payload) {
    if (fail) return fail_with();
    {
      // The lock covers just the append. `answer` runs later without it, because it may call
      // events() or named(), which take this same non-recursive mutex.
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
    }
    emitted_.notify_all();
    if (event == kToolApprovalRequestEvent && answer) {
      EmittedEvent emitted{std::string(event), payload};
      // An empty reply resolves nothing: the request stays with the broker, and the decision runs
      // into approval_wait unless the callback itself removed it.
      if (auto reply = answer(emitted)) {
        auto value = json::parse(payload);
        broker.resolve_pending(*value->find("requestId")->as_string(), std::move(*reply));
      }
    }
    return {};
  }

 private:
  static Result<void, std::string> fail_with() { return qz::fail(std::string("no window")); }
  std::mutex mutex_;
  std::condition_variable emitted_;
  std::vector<EmittedEvent> events_;
};

class DecisionFixture {
 public:
  // On `database`, or on a temporary one of its own.
  explicit DecisionFixture(std::shared_ptr<storage::Database> database = qz::testing::temporary_main_database()) {
    app_state = std::make_shared<agents::AppState>(std::move(database));
    app.state().manage(app_state);
    services.broker = std::make_shared<agents::ApprovalBroker>();
    services.broker->install_app_handle(app);
    services.approval_wait = std::chrono::milliseconds(50);
    // Capturing `this` holds because the emitter's mutex makes the fixture neither copyable nor
    // movable. The broker is looked up at each emit, so answers still reach it after a test
    // replaces services.broker.
    services.emit = [this](const shell::ApplicationHandle&, std::string_view event, const std::string& payload) {
      return emitter.emit(*services.broker, event, payload);
    };
    complete_decision_services(services);
  }

  HookResponse decide(HookInput input) {
    // A fresh context per call: run() returns once the coroutine has no work left, so get() finds
    // the result ready, or rethrows what the coroutine threw.
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, decide_tool_approval(services, std::move(input)), boost::asio::use_future);
    io.run();
    return done.get();
  }

  void add_live(const std::string& session, std::string project_path = "/projects/app") {
    (*app_state->live_sessions.lock())[session] = agents::LiveSessionRecord{std::move(project_path), {}, {}};
  }
  void set_mode(const std::string& session, agents::PermissionMode mode) {
    (*app_state->session_modes.lock())[session] = mode;
  }

  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> app_state;
  RecordingEmitter emitter;
  DecisionServices services;
};

inline HookInput hook(std::optional<std::string> session, std::optional<std::string> tool) {
  HookInput input;
  input.brindle_session_id = std::move(session);
  input.tool_name = std::move(tool);
  return input;
}

}  // namespace qz::approval_server::testing

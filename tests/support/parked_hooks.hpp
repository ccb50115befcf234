#pragma once
// A running tool-approval server on a given broker that puts every shell
// call to the user, and hook calls parked on it over real loopback sockets:
// for tests of what ends a session's waiting questions.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "support/bridge_test_client.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::testing {

class ParkedHooks {
 public:
  explicit ParkedHooks(std::shared_ptr<agents::ApprovalBroker> broker) : broker_(std::move(broker)) {
    app_.state().manage(sessions_);
    approval_server::ApprovalServerOptions options;
    options.decision.broker = broker_;
    options.decision.emit = [this](const shell::ApplicationHandle&, std::string_view event,
                                   const std::string& payload) -> Result<void, std::string> {
      record(event, payload);
      return {};
    };
    auto started = approval_server::ApprovalServer::start(app_, std::move(options));
    if (!started.has_value()) ADD_FAILURE() << started.error();
    if (started.has_value()) server_ = std::move(*started);
  }

  // Posts a Bash call of the live session `session` with its token; returns
  // the hook's connection once its question was asked.
  std::unique_ptr<TestHttpConnection> park(const std::string& session) {
    (*sessions_->live_sessions.lock())[session] = agents::LiveSessionRecord{"/projects/app", {}, {}};
    const std::string token = *broker_->issue_session_token(session);
    const std::size_t asked = count(approval_server::kToolApprovalRequestEvent);
    auto hook = std::make_unique<TestHttpConnection>(server_->port());
    const std::string body = R"({"tool_name":"Bash"})";
    hook->send_raw("POST /tool-approval HTTP/1.1\r\nHost: " + hook->default_host() +
                   "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return count_locked(approval_server::kToolApprovalRequestEvent) > asked;
    })) << "the call of " << session << " was not put to the user";
    return hook;
  }

  // Waits (at most 10 s) until `count` questions were withdrawn.
  bool wait_for_dismissals(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return count_locked(approval_server::kToolApprovalDismissEvent) >= count;
    });
  }

  // The reasons of the questions withdrawn so far, in order.
  std::vector<std::string> dismissals() {
    std::vector<std::string> reasons;
    std::lock_guard lock(mutex_);
    for (const auto& [name, payload] : events_) {
      if (name != approval_server::kToolApprovalDismissEvent) continue;
      reasons.push_back(*json::parse(payload)->find("reason")->as_string());
    }
    return reasons;
  }

 private:
  void record(std::string_view event, const std::string& payload) {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    }
    changed_.notify_all();
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return count_locked(name);
  }
  std::size_t count_locked(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& event : events_) n += event.first == name ? 1 : 0;
    return n;
  }

  std::shared_ptr<agents::ApprovalBroker> broker_;
  std::shared_ptr<agents::AppState> sessions_ = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  shell::ApplicationHandle app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::unique_ptr<approval_server::ApprovalServer> server_;
};

}  // namespace qz::testing

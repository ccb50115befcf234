#pragma once
// The whole product command table behind a real shell bridge on loopback,
// for tests that call commands the way the interface does:
//
//   auto reply = call("get_git_expert_snapshot", R"({"projectPath":"/tmp/x"})");
//   EXPECT_EQ(reply.status, 200);

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "changelog/changelog_service.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "project_tasks/project_tasks_service.hpp"
#include "remote/task_share/task_share_state.hpp"
#include "storage/database.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_session_tables.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::testing {

class BridgeCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = rt::Runtime::start(2);
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(lib::register_commands(*table).has_value());
    app_.create_window("main");
    auto started = LoopThreadBridge::start(app_, lib::make_call_dispatcher(table, runtime_->executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
  }

  void TearDown() override {
    bridge_.reset();
    runtime_->shutdown();
  }

  // POST /ipc/<name> with a JSON body, as the main window.
  HttpReply call(const std::string& name, const std::string& body) {
    return request(boost::beast::http::verb::post, "/ipc/" + name, body);
  }

  // One authorised request on a connection opened for it: the bridge closes a
  // connection whose first request head is late, so none is opened before a
  // test's set-up, however long that takes.
  HttpReply request(boost::beast::http::verb method, const std::string& target, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 60);
    return connection.request(method, target, body, {{"Authorization", "Bearer " + bridge_->token()}});
  }

  std::unique_ptr<rt::Runtime> runtime_;
  shell::ApplicationHandle app_;
  std::unique_ptr<LoopThreadBridge> bridge_;
};

// The same with a real main database in the test's own folder, reached
// through a managed AppState and the services built on it, for the commands
// that keep their records there.
class MainDatabaseBridgeFixture : public BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(root_.path() / "quillarbor.db"));
    app_.state().manage(state_);
    manage_session_tables(app_.state(), state_);
    changelog_ = std::make_shared<changelog::ChangelogService>(*state_->database);
    app_.state().manage(changelog_);
    app_.state().manage(std::make_shared<project_tasks::ProjectTasksService>(*state_->database));
    // The task-list commands hand a folder bound to a shared board to it.
    app_.state().manage(std::make_shared<remote::TaskShareState>(*state_->database));
  }

  ScopedTempDir root_;
  std::shared_ptr<agents::AppState> state_;
  std::shared_ptr<changelog::ChangelogService> changelog_;
};

}  // namespace qz::testing

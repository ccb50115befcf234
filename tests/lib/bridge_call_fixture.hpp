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

#include "core/runtime/runtime.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"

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
    connection_.reset();
    bridge_.reset();
    runtime_->shutdown();
  }

  // The test's connection, opened at its first use: the bridge drops one
  // that sends no request within its header time, and a test's set-up may
  // take longer.
  TestHttpConnection& connection() {
    if (!connection_) connection_ = std::make_unique<TestHttpConnection>(bridge_->port(), 60);
    return *connection_;
  }

  // POST /ipc/<name> with a JSON body, as the main window.
  HttpReply call(const std::string& name, const std::string& body) {
    return connection().request(boost::beast::http::verb::post, "/ipc/" + name, body,
                                {{"Authorization", "Bearer " + bridge_->token()}});
  }

  std::unique_ptr<rt::Runtime> runtime_;
  shell::ApplicationHandle app_;
  std::unique_ptr<LoopThreadBridge> bridge_;
  std::unique_ptr<TestHttpConnection> connection_;
};

}  // namespace qz::testing

#pragma once
// The whole product command table behind a real shell bridge on loopback,
// for tests that call commands the way the interface does:
//
//   auto reply = call("get_git_expert_snapshot", R"({"projectPath":"/tmp/x"})");
//   EXPECT_EQ(reply.status, 200);

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::testing {

class BridgeCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = rt::Runtime::start(2);
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(lib::register_commands(*table).has_value());
    app_.create_window("main");
    auto dispatch = lib::make_call_dispatcher(table, runtime_->executor());
    auto started = shell::ShellBridge::start(
        loop_, app_,
        [dispatch](shell::ShellCall call, shell::CallAnswer answer) { return dispatch(std::move(call), answer); },
        shell::BridgeOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    loop_thread_ = std::thread([this] { loop_.run(); });
    connection_ = std::make_unique<TestHttpConnection>(bridge_->port(), 60);
  }

  void TearDown() override {
    connection_.reset();
    std::promise<void> stopped;
    loop_.post([&] {
      bridge_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    loop_thread_.join();
    bridge_.reset();
    runtime_->shutdown();
  }

  // POST /ipc/<name> with a JSON body, as the main window.
  HttpReply call(const std::string& name, const std::string& body) {
    return connection_->request(boost::beast::http::verb::post, "/ipc/" + name, body,
                                {{"Authorization", "Bearer " + bridge_->token()}});
  }

  std::unique_ptr<rt::Runtime> runtime_;
  shell::MainLoop loop_;
  shell::ApplicationHandle app_;
  std::unique_ptr<shell::ShellBridge> bridge_;
  std::thread loop_thread_;
  std::unique_ptr<TestHttpConnection> connection_;
};

}  // namespace qz::testing

// The telemetry receiver's port across a restart while another program
// holds 4318: the receiver goes back to the port the project's set-up files
// name when it is free, and names the files that carry a stale port when it
// is not, until the set-up command rewrites them. Run in a network namespace
// of their own, so that no other program on the machine holds 4318.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "support/port_holder.hpp"

namespace qz::lib::testing {
namespace {

using qz::testing::PortHolder;

std::uint16_t endpoint_port(const json::Value& setup) {
  const std::string endpoint = *setup.find("endpoint")->as_string();
  return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

class TelemetryPortRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4318 is the machine's: only in a network namespace of the test's own
    // (CTest runs these cases there) can it be held by the test alone.
    if (std::getenv("QZ_OWN_NETWORK_NAMESPACE") == nullptr) {
      GTEST_SKIP() << "runs in a network namespace of its own: tests/support/in_own_network.sh";
    }
    std::filesystem::create_directories(project_);
    standard_port_.emplace(4318);
    ASSERT_TRUE(standard_port_->owns()) << "port 4318 is taken inside the test's own network";
  }

  void start_core() {
    app_.reset();
    app_.emplace(sandbox_, std::vector<std::string>{});
    bridge_ = app_->wait_for_bridge();
    ASSERT_TRUE(bridge_.has_value());
  }

  void stop_core() {
    app_->send_signal(SIGTERM);
    app_->wait();
    app_.reset();
  }

  // The set-up command's answer once the receiver listens (its start task
  // may still be running when the bridge is up).
  json::Value set_up(bool enable) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      qz::testing::TestHttpConnection connection(bridge_->port, 60);
      auto reply = connection.request(
          boost::beast::http::verb::post, "/ipc/monitor_telemetry_setup",
          json::to_string(json::Value(json::Object{{"projectPath", project_.string()}, {"enable", enable}})),
          {{"Authorization", "Bearer " + bridge_->token}, {"Content-Type", "application/json"}});
      EXPECT_EQ(reply.status, 200) << reply.body;
      auto parsed = json::parse(reply.body);
      if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << reply.body;
        return {};
      }
      if (parsed->find("receiverOnline")->as_bool() == true) return std::move(*parsed);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the receiver never came up: " << reply.body;
        return std::move(*parsed);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string file(const std::string& name) const { return read_text_file(project_ / ".quillarbor" / name); }

  // A first run with 4318 held: the set-up files name the port it took.
  std::uint16_t first_run_port() {
    start_core();
    const json::Value setup = set_up(true);
    const std::uint16_t port = endpoint_port(setup);
    EXPECT_NE(port, 4318);
    EXPECT_NE(file("telemetry.env").find("http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos);
    // telemetry.env holds the project's token: never committed.
    EXPECT_NE(read_text_file(project_ / ".gitignore").find(".quillarbor/\n"), std::string::npos);
    stop_core();
    return port;
  }

  std::optional<PortHolder> standard_port_;
  AppSandbox sandbox_;
  std::filesystem::path project_ = sandbox_.root() / "shop";
  std::optional<AppProcess> app_;
  std::optional<AppProcess::Bridge> bridge_;
};

TEST_F(TelemetryPortRestartTest, TheReceiverReturnsToThePortTheSetupFilesName) {
  const std::uint16_t port = first_run_port();

  start_core();
  const json::Value status = set_up(false);
  EXPECT_EQ(endpoint_port(status), port);
  EXPECT_EQ(json::to_string(*status.find("outdatedSetupFiles")), "[]");
  EXPECT_EQ(qz::testing::TestHttpConnection(port).request(boost::beast::http::verb::get, "/health").status, 200);
}

TEST_F(TelemetryPortRestartTest, AStalePortIsReportedUntilTheSetupRewritesTheFiles) {
  const std::uint16_t port = first_run_port();
  const std::string manifest = file("telemetry.json");
  const PortHolder squatter(port);

  start_core();
  const json::Value status = set_up(false);
  const std::uint16_t moved = endpoint_port(status);
  EXPECT_NE(moved, port);
  const std::string old_port = std::to_string(port);
  const std::string folder = (project_ / ".quillarbor").string();
  EXPECT_EQ(json::to_string(*status.find("outdatedSetupFiles")),
            json::to_string(json::Value(json::Array{
                json::Object{{"path", folder + "/telemetry.env"}, {"port", port}},
                json::Object{{"path", folder + "/telemetry.json"}, {"port", port}},
            })));
  EXPECT_EQ(file("telemetry.json"), manifest) << "the status rewrites nothing";
  const std::string log = read_text_file(sandbox_.log_file());
  EXPECT_NE(log.find("receiver moved to port " + std::to_string(moved)), std::string::npos) << log;
  EXPECT_NE(log.find(folder + "/telemetry.env (port " + old_port + ")"), std::string::npos) << log;

  const json::Value rewritten = set_up(true);
  EXPECT_EQ(endpoint_port(rewritten), moved);
  EXPECT_EQ(json::to_string(*rewritten.find("outdatedSetupFiles")), "[]");
  EXPECT_NE(file("telemetry.env").find("http://127.0.0.1:" + std::to_string(moved) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace qz::lib::testing

// The shared-board membership commands through the real application and its
// bridge, signed in to the loopback stand-in of the cloud as a user would be.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/app_process.hpp"

namespace qz::lib::testing {
namespace task_share_bridge_test {

constexpr char kBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";

class TaskShareBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tools = sandbox_.root() / "tools";
    std::filesystem::create_directories(tools);
    write_text_file(tools / "xdg-open", "#!/bin/sh\nexec curl -s -L --max-time 20 -o /dev/null \"$1\"\n");
    ::chmod((tools / "xdg-open").c_str(), 0755);
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    sandbox_.set_env("QUILLARBOR_CLOUD_API_BASE", cloud_.base_url());
    sandbox_.set_env("QUILLARBOR_CLOUD_WEB_HOST", cloud_.web_host());
    cloud_.add_board(kBoard, 3, 3);
    cloud_.add_board_member(kBoard,
                            {"7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d", "acct-7f3a", "Ada", "editor", "key_pending"});
    app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
    auto bridge = app_->wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    bridge_ = *bridge;
    ASSERT_THAT(call("connect_quillarbor_cloud", "{}"), ::testing::HasSubstr("acct-7f3a"));
  }
  void TearDown() override {
    app_->send_signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
  }
  std::string call(const std::string& command, const std::string& arguments) {
    qz::testing::TestHttpConnection connection(bridge_.port);
    return connection
        .request(boost::beast::http::verb::post, "/ipc/" + command, arguments,
                 {{"Authorization", "Bearer " + bridge_.token}, {"Content-Type", "application/json"}})
        .body;
  }
  std::string on_board(const std::string& command) {
    return call(command, std::string(R"({"sharedProjectId":")") + kBoard + "\"}");
  }

  AppSandbox sandbox_;
  qz::testing::FakeCloud cloud_;
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
};

TEST_F(TaskShareBridgeTest, AKeyRequestRegistersThisDesktopOnceAndRecoversWhenAsked) {
  const std::string answer = R"({"state":"verification_pending","keyEpoch":3})";
  EXPECT_EQ(on_board("request_quillarbor_cloud_task_share_key"), answer);
  ASSERT_EQ(cloud_.task_sync_devices().size(), 1u);  // its proof verified
  EXPECT_EQ(on_board("request_quillarbor_cloud_task_share_key"), answer);
  EXPECT_EQ(cloud_.count("/v1/task-sync/devices"), 1);

  cloud_.script("/v1/task-sync/devices/capabilities", 409,
                R"({"error":{"code":"TASK_SYNC_DEVICE_RECOVERY_REQUIRED","message":"Recover."}})");
  EXPECT_EQ(on_board("request_quillarbor_cloud_task_share_key"), answer);
  const std::string device = cloud_.task_sync_devices()[0].device_id;
  EXPECT_EQ(cloud_.count("/v1/task-sync/devices/" + device + "/recover-native-binding"), 1);

  // The stand-in's signed-in account id is not a canonical UUID, so the roster refuses its member.
  EXPECT_EQ(on_board("list_quillarbor_cloud_task_share_members"),
            "\"Task-sync identifiers must be canonical lowercase UUIDs.\"");
  EXPECT_EQ(on_board("complete_quillarbor_cloud_task_share_pending_connections"),
            "\"This shared-board binding is not stored locally.\"");
}

}  // namespace task_share_bridge_test
}  // namespace qz::lib::testing

// The shared-board commands through the real application and its bridge,
// signed in to the loopback stand-in of the cloud as a user would be.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/json/json.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "lib/app_process.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/sharing/direct_create_wires.hpp"
#include "support/skipped_value_nesting.hpp"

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
  std::string save_task(const std::string& id, const std::string& path, int order, const std::string& extra = "") {
    return call("save_project_task", R"({"task":{"id":")" + id + R"(","projectPath":")" + path +
                                         R"(","title":"Task )" + id.substr(0, 2) +
                                         R"(","details":"","status":"todo","orderIndex":)" + std::to_string(order) +
                                         R"(,"completedAt":null,"completionPercent":null,"createdAt":100,)" +
                                         R"("updatedAt":200)" + extra + "}}");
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

// An error body is the cloud's envelope only with both its code and its
// message: without the message the rejection names its status alone, and
// the recovery code it carries asks for no recovery.
TEST_F(TaskShareBridgeTest, AnErrorBodyWithoutItsMessageCarriesNoCode) {
  cloud_.script("/v1/task-shares", 500, R"({"error":{"code":"X"}})");
  EXPECT_EQ(call("list_quillarbor_cloud_task_shares", "{}"),
            "\"Quillarbor Cloud rejected the task-sync request (HTTP 500).\"");

  ASSERT_EQ(on_board("request_quillarbor_cloud_task_share_key"), R"({"state":"verification_pending","keyEpoch":3})");
  const std::string device = cloud_.task_sync_devices().at(0).device_id;
  cloud_.script("/v1/task-sync/devices/capabilities", 409,
                R"({"error":{"code":"TASK_SYNC_DEVICE_RECOVERY_REQUIRED"}})");
  EXPECT_EQ(on_board("request_quillarbor_cloud_task_share_key"),
            "\"Quillarbor Cloud rejected the task-sync request (HTTP 409).\"");
  EXPECT_EQ(cloud_.count("/v1/task-sync/devices/" + device + "/recover-native-binding"), 0);
}

using qz::testing::nested_arrays;

// The replies that skip keys they do not declare still count what those keys
// hold toward the nesting limit: an error envelope nested 128 levels deep is
// no envelope, whether the depth lies beside its body or inside it, and a
// challenge, a registered device or a key-request result nested so deep is
// an invalid reply. One level less still reads.
TEST_F(TaskShareBridgeTest, AReplyNestedPastTheLimitUnderAKeyItDoesNotDeclareIsRefused) {
  const std::string key_requests = std::string("/v1/task-shares/") + kBoard + "/key-requests";
  const std::string invalid = "\"Quillarbor Cloud returned an invalid task-sync response.\"";
  const struct {
    std::string path;
    int status;
    std::string body;
    std::string answer;
  } cases[] = {
      {"/v1/task-shares", 422, R"({"error":{"code":"BAD","message":"m"},"x":)" + nested_arrays(126) + "}",
       "\"Quillarbor Cloud rejected the task-sync request (BAD, HTTP 422): m\""},
      {"/v1/task-shares", 422, R"({"error":{"code":"BAD","message":"m"},"x":)" + nested_arrays(127) + "}",
       "\"Quillarbor Cloud rejected the task-sync request (HTTP 422).\""},
      {"/v1/task-shares", 422, R"({"error":{"code":"BAD","message":"m"},"x":)" + nested_arrays(200) + "}",
       "\"Quillarbor Cloud rejected the task-sync request (HTTP 422).\""},
      {"/v1/task-shares", 422, R"({"error":{"code":"BAD","message":"m","x":)" + nested_arrays(200) + "}}",
       "\"Quillarbor Cloud rejected the task-sync request (HTTP 422).\""},
      {"/v1/task-sync/devices/challenges", 200,
       R"({"challenge_id":"c","nonce":"n","expires_at":"e","x":)" + nested_arrays(200) + "}", invalid},
      {"/v1/task-sync/devices", 200, R"({"device_id":"d","x":)" + nested_arrays(200) + "}", invalid},
      {key_requests, 200, R"({"state":"verification_pending","key_epoch":3,"x":)" + nested_arrays(200) + "}",
       invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
    cloud_.script(c.path, c.status, c.body);
    EXPECT_EQ(c.path == "/v1/task-shares" ? call("list_quillarbor_cloud_task_shares", "{}")
                                          : on_board("request_quillarbor_cloud_task_share_key"),
              c.answer);
  }
}

// A folder shared as a new board: the cloud receives one snapshot signed by
// this desktop's registered device, the folder's tasks are rewritten in board
// order, and the active binding is what both lists show afterwards.
TEST_F(TaskShareBridgeTest, SharingAFolderCreatesOneSignedBoardAndInstallsItsBinding) {
  const std::string folder = (sandbox_.root() / "work" / "Repo R").string();
  for (const auto& [id, order] : {std::pair{"33333333-3333-4333-8333-333333333333", 5},
                                  std::pair{"11111111-1111-4111-8111-111111111111", 2},
                                  std::pair{"22222222-2222-4222-8222-222222222222", 2}}) {
    ASSERT_THAT(save_task(id, folder, order), ::testing::StartsWith(R"({"id":)"));
  }
  const std::string share_arguments = R"({"boardPath":")" + folder + "\"}";
  const std::string reply = call("create_quillarbor_cloud_task_share", share_arguments);
  const auto binding = qz::json::parse(reply);
  ASSERT_TRUE(binding.has_value() && binding->is_object()) << reply;
  EXPECT_EQ(binding->as_object()->size(), 14u);
  ASSERT_NE(binding->find("sharedProjectId"), nullptr) << reply;
  const std::string id = *binding->find("sharedProjectId")->as_string();
  EXPECT_EQ(*binding->find("boardTitle")->as_string(), "Repo R");
  EXPECT_EQ(*binding->find("role")->as_string(), "owner");
  EXPECT_EQ(*binding->find("state")->as_string(), "active");
  EXPECT_EQ(binding->find("lastServerSequence")->as_i64(), 0);
  EXPECT_EQ(binding->find("keyEpoch")->as_i64(), 1);

  auto snapshot = qz::json::decode_text<qz::remote::DirectCreateSnapshotWire>(cloud_.board_snapshot(id));
  ASSERT_TRUE(snapshot.has_value());
  ASSERT_EQ(cloud_.task_sync_devices().size(), 1u);
  const auto device = cloud_.task_sync_devices()[0];
  EXPECT_EQ(snapshot->creator_device_id, device.device_id);
  EXPECT_EQ(snapshot->ciphertext_sha256, qz::remote::sha256_base64(snapshot->snapshot_ciphertext));
  EXPECT_TRUE(snapshot->asset_refs.empty());
  const qz::remote::TaskSyncV2SnapshotHeader header{id, device.device_id, snapshot->state_hash, {}, 0, 1, 1, 2};
  EXPECT_TRUE(qz::remote::verify_snapshot_signature(device.signing_public_key, header, snapshot->ciphertext_sha256,
                                                    snapshot->signature)
                  .has_value());

  // Board order is (order index, creation time, id); the rows are numbered from 0.
  const std::string tasks = call("list_project_tasks", R"({"projectPath":")" + folder + "\"}");
  const auto first = tasks.find("11111111-1111");
  const auto second = tasks.find("22222222-2222");
  const auto third = tasks.find("33333333-3333");
  EXPECT_TRUE(first < second && second < third && third != std::string::npos) << tasks;
  EXPECT_THAT(tasks, ::testing::HasSubstr(R"("orderIndex":2)"));
  EXPECT_THAT(tasks, ::testing::Not(::testing::HasSubstr(R"("orderIndex":5)")));

  EXPECT_EQ(call("list_shared_task_boards", "{}"), "[" + reply + "]");
  // Sharing the folder again answers its binding and creates nothing.
  EXPECT_EQ(call("create_quillarbor_cloud_task_share", share_arguments), reply);
  EXPECT_EQ(cloud_.count("/v1/task-shares/v2"), 1);
}

// A new task on a shared board needs a cloud session even without files:
// while the session cannot be renewed the save fails with the session's own
// message and leaves nothing stored or queued.
TEST_F(TaskShareBridgeTest, ANewSharedTaskWaitsForTheCloudSession) {
  const std::string folder = (sandbox_.root() / "work" / "Repo S").string();
  ASSERT_THAT(save_task("11111111-1111-4111-8111-111111111111", folder, 0), ::testing::StartsWith(R"({"id":)"));
  const std::string created = call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder + "\"}");
  const auto binding = qz::json::parse(created);
  ASSERT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << created;
  const std::string board = *binding->find("sharedProjectId")->as_string();
  // Tokens that are due as soon as they arrive: every command renews the session.
  cloud_.set_options({.expires_in = 60});
  ASSERT_THAT(call("connect_quillarbor_cloud", "{}"), ::testing::HasSubstr("acct-7f3a"));

  const std::string fresh = "22222222-2222-4222-8222-222222222222";
  cloud_.set_reachable(false);
  EXPECT_EQ(save_task(fresh, folder, 1), R"("Quillarbor Cloud could not be reached.")");
  cloud_.set_reachable(true);
  cloud_.script("/v1/auth/desktop/refresh", 401);
  EXPECT_EQ(save_task(fresh, folder, 1), R"("Quillarbor Cloud rejected the request (HTTP 401).")");
  EXPECT_THAT(call("list_project_tasks", R"({"projectPath":")" + folder + "\"}"),
              ::testing::Not(::testing::HasSubstr(fresh)));

  ASSERT_THAT(save_task(fresh, folder, 1), ::testing::StartsWith(R"({"id":")" + fresh));
  EXPECT_EQ(call("flush_quillarbor_cloud_task_share_outbox", R"({"sharedProjectId":")" + board + "\"}"),
            R"({"sharedProjectId":")" + board + R"(","acceptedOperations":1,"highWater":1})");
}

// Two shares of one folder at once make one cloud board: the second waits
// for the first and answers its binding.
TEST_F(TaskShareBridgeTest, ConcurrentSharesOfOneFolderCreateOneBoard) {
  const std::string folder = (sandbox_.root() / "together").string();
  ASSERT_THAT(save_task("66666666-6666-4666-8666-666666666666", folder, 0), ::testing::StartsWith(R"({"id":)"));
  const std::string arguments = R"({"boardPath":")" + folder + "\"}";
  std::string replies[2];
  std::thread first([&] { replies[0] = call("create_quillarbor_cloud_task_share", arguments); });
  std::thread second([&] { replies[1] = call("create_quillarbor_cloud_task_share", arguments); });
  first.join();
  second.join();
  EXPECT_THAT(replies[0], ::testing::HasSubstr(R"("state":"active")"));
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(cloud_.count("/v1/task-shares/v2"), 1);
}

// An attached file is what its path names, through a link too, of any size
// its manifest can list; a link to something that is not a file still fails.
TEST_F(TaskShareBridgeTest, SharingReadsAttachedFilesThroughLinksAndPastAnyFixedSize) {
  const auto folder = sandbox_.root() / "work" / "Repo A";
  std::filesystem::create_directories(folder);
  write_text_file(folder / "notes.md", "# Findings\n");
  std::filesystem::create_symlink(folder / "notes.md", folder / "linked.md");
  const auto large = folder / "large.bin";
  write_text_file(large, "");
  ASSERT_EQ(::truncate(large.c_str(), off_t{40} << 20), 0);
  const auto attached = [](std::vector<std::string> paths) {
    return R"(,"attachments":)" + qz::json::encode_text(qz::json::encode_text(paths));
  };
  ASSERT_THAT(save_task("11111111-1111-4111-8111-111111111111", folder.string(), 0,
                        attached({(folder / "linked.md").string(), large.string()})),
              ::testing::StartsWith(R"({"id":)"));
  const std::string reply = call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + folder.string() + "\"}");
  const auto binding = qz::json::parse(reply);
  ASSERT_TRUE(binding && binding->find("sharedProjectId") != nullptr) << reply;
  EXPECT_EQ(cloud_.asset_ids(*binding->find("sharedProjectId")->as_string()).size(), 2u);

  const auto other = sandbox_.root() / "work" / "Repo B";
  std::filesystem::create_directories(other);
  std::filesystem::create_symlink(folder, other / "folder-link");
  ASSERT_THAT(save_task("22222222-2222-4222-8222-222222222222", other.string(), 0,
                        attached({(other / "folder-link").string()})),
              ::testing::StartsWith(R"({"id":)"));
  EXPECT_EQ(call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + other.string() + "\"}"),
            R"("A selected task attachment cannot be read. Keep it available, then save the task again.")");
}

// Refusals that come before anything reaches the cloud.
TEST_F(TaskShareBridgeTest, SharingRefusesWhatCannotBecomeABoard) {
  const std::string folder = (sandbox_.root() / "media").string();
  ASSERT_THAT(save_task("44444444-4444-4444-8444-444444444444", folder, 0, R"(,"images":"[{\"id\":\"i\"}]")"),
              ::testing::StartsWith(R"({"id":)"));
  const std::string assigned = (sandbox_.root() / "assigned").string();
  ASSERT_THAT(save_task("55555555-5555-4555-8555-555555555555", assigned, 0,
                        R"(,"ownerMembershipId":"7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d")"),
              ::testing::StartsWith(R"({"id":)"));
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "Only a complete local task board can be shared."},
      {std::string("shared-board:") + kBoard, "Only a complete local task board can be shared."},
      {assigned, "Create the shared board first, then assign its tasks to one of its participating collaborators."},
      {folder, "A task has invalid image data and cannot be encrypted for sharing."},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(call("create_quillarbor_cloud_task_share", R"({"boardPath":")" + path + "\"}"), "\"" + message + "\"")
        << path;
  }
  EXPECT_EQ(cloud_.count("/v1/task-shares/v2"), 0);
}

}  // namespace task_share_bridge_test
}  // namespace qz::lib::testing

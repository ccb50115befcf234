// One folder becomes one cloud board however its sharing is asked for: two
// calls at once make one board; a creation that fails keeps nothing, so the
// folder stays an ordinary, editable list; a key_pending binding an earlier
// version kept is retried under its ids; the files go up before the board
// is sealed.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../sync/shared_board_devices.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::remote {
namespace share_retry_test {

using testing::folder_task;
using testing::kFolder;

// Used both to script the creation reply and to pick creation requests out of the fake's log,
// where staging uploads appear too.
constexpr char kCreatePath[] = "/v1/task-shares/v2";

// Every test starts with folder tasks 1 and 2 in the owner's database and no binding. The helpers
// start a creation, reload the stored bindings and read back what the cloud was asked.
struct ShareRetryTest : ::testing::Test {
  void SetUp() override {
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), folder_task(n)).has_value());
    }
  }
  // Hands back an awaitable that has not started; board.run or co_spawn starts it. That is what
  // lets one test put two creations in flight together.
  boost::asio::awaitable<Result<storage::SharedTaskBoardBinding, std::string>> create() {
    return create_task_share(devices.owner->context(), devices.owner_locks, devices.owner_locks,
                             devices.owner_db.database(), kFolder, &unix_time_seconds);
  }
  std::vector<storage::SharedTaskBoardBinding> bindings() {
    return storage::load_shared_task_boards(*devices.owner_db.database()).value();
  }
  // The board id each creation request asked for, in order.
  std::vector<std::string> requested_boards() {
    std::vector<std::string> ids;
    for (const auto& request : devices.board.cloud.requests()) {
      // The log also holds the requests of other steps, so both method and path must match.
      if (request.method != "POST" || request.path != kCreatePath) continue;
      const auto body = json::parse(request.body);
      const json::Value* id = body ? body->find("shared_project_id") : nullptr;
      // A body without a readable id adds an empty string and is not skipped, so the list's length
      // still equals the number of creation requests.
      ids.push_back(id && id->as_string() ? std::string(*id->as_string()) : "");
    }
    return ids;
  }

  testing::SharedBoardDevices devices;
};

TEST_F(ShareRetryTest, AFailedCreationLeavesTheFolderAnOrdinaryList) {
  // Just the first creation meets this 503; the retry further down gets the fake's normal answer.
  devices.board.cloud.script(kCreatePath, 503, R"({"error":{"code":"UNAVAILABLE","message":"Try later."}})");
  auto failed = devices.board.run(create());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(bindings().empty());
  // A guard left on the path would keep the folder from being edited as a plain list, so the test
  // checks the guard and then makes a real edit.
  EXPECT_FALSE(storage::board_path_is_sync_guarded(*devices.owner_db.database(), kFolder).value());
  project_tasks::ProjectTask edited = folder_task(1);
  edited.title = "Edited while unshared";
  auto saved = devices.save(true, edited);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_FALSE(saved->shared);

  auto retried = devices.board.run(create());
  ASSERT_TRUE(retried.has_value()) << retried.error();
  const auto asked = requested_boards();
  ASSERT_EQ(asked.size(), 2u);
  // Nothing was kept from the failed attempt, so the retry asks for a new board id, and the
  // binding that remains carries the second id.
  EXPECT_NE(asked[0], asked[1]);
  EXPECT_EQ(retried->shared_project_id, asked[1]);
  const auto stored = bindings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].state, "active");
  EXPECT_EQ(devices.owner_rows().size(), 2u);
}

TEST_F(ShareRetryTest, AKeyPendingBindingIsRetriedUnderItsIds) {
  // Stored by hand because a failed creation no longer leaves such a row behind.
  storage::SharedTaskBoardBinding pending;
  pending.shared_project_id = "5a5a5a5a-1111-4111-8111-111111111111";
  pending.board_path = kFolder;
  pending.board_title = "repo-r";
  pending.role = "owner";
  pending.owner_display_name = "You";
  pending.membership_id = "6b6b6b6b-2222-4222-8222-222222222222";
  pending.state = "key_pending";
  pending.created_at = 900;
  pending.updated_at = 900;
  ASSERT_TRUE(storage::upsert_shared_task_board(*devices.owner_db.database(), pending).has_value());

  auto created = devices.board.run(create());
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->shared_project_id, pending.shared_project_id);
  EXPECT_EQ(created->membership_id, pending.membership_id);
  const auto stored = bindings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].state, "active");
  // The creation time of 900 survives, so the pending row was completed in place and not replaced
  // by a new one.
  EXPECT_EQ(stored[0].created_at, 900);
  EXPECT_EQ(requested_boards(), std::vector<std::string>{pending.shared_project_id});
}

TEST_F(ShareRetryTest, ABoardPastOneFrameIsRefusedOnlyAfterItsFilesWereStaged) {
  project_tasks::ProjectTask pictured = folder_task(1);
  // One small image gives the creation a file to upload before it reaches sealing.
  pictured.images = json::encode_text(std::vector<std::string>{"data:image/png;base64,iVBORw0KGgo="});
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), pictured).has_value());
  // The two long tasks hold 240,000 bytes of details between them, and the refusal comes when the
  // whole board is sealed.
  for (int n = 3; n <= 4; ++n) {
    project_tasks::ProjectTask long_task = folder_task(n);
    long_task.details = std::string(120'000, 'd');
    ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), long_task).has_value());
  }
  auto created = devices.board.run(create());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "Task-sync-v2 plaintext does not satisfy the closed collaboration schema.");
  int staged = 0;
  for (const auto& request : devices.board.cloud.requests()) {
    // find() == 0 is a prefix test, and the bool adds one for each staging request. The loop also
    // checks that no creation request went out.
    staged += request.path.find("/v1/task-shares/v2/staging/") == 0;
    EXPECT_NE(request.path, kCreatePath);
  }
  EXPECT_EQ(staged, 2);  // the image's one chunk and its finalization
  EXPECT_TRUE(bindings().empty());
}

// Tries two boards that fail before any creation request: one with a task assigned to a
// membership, one with a task whose details are 300,000 bytes long.
TEST_F(ShareRetryTest, ABoardThatCannotBeSealedLeavesNoBinding) {
  project_tasks::ProjectTask assigned = folder_task(3);
  assigned.owner_membership_id = "aaaaaaaa-1111-4111-8111-111111111111";
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), assigned).has_value());
  ASSERT_FALSE(devices.board.run(create()).has_value());
  // Built afresh from the same number, so the upsert replaces the assigned task and the second
  // failure no longer depends on the assignment.
  project_tasks::ProjectTask oversized = folder_task(3);
  oversized.details = std::string(300'000, 'd');
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), oversized).has_value());
  ASSERT_FALSE(devices.board.run(create()).has_value());
  EXPECT_TRUE(bindings().empty());
  EXPECT_TRUE(requested_boards().empty());
}

TEST_F(ShareRetryTest, TwoCallsAtOnceMakeOneBoard) {
  // Both creations are spawned before either future is waited on; calling get() in between would
  // run them one after the other. The test thread blocks in get() while the io thread does the
  // work.
  auto first = boost::asio::co_spawn(devices.board.io.executor(), create(), boost::asio::use_future);
  auto second = boost::asio::co_spawn(devices.board.io.executor(), create(), boost::asio::use_future);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  // Both callers succeed with the same board id although the cloud saw one creation request, so
  // the later call returns the existing binding and not an error.
  EXPECT_EQ(a->shared_project_id, b->shared_project_id);
  EXPECT_EQ(requested_boards().size(), 1u);
  EXPECT_EQ(bindings().size(), 1u);
}

}  // namespace share_retry_test
}  // namespace qz::remote

// One folder becomes one cloud board however its sharing is asked for: two
// calls at once make one board, and a creation that failed after its ids
// were chosen is retried under those ids instead of orphaning the first.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../sync/shared_board_devices.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::remote {
namespace share_retry_test {

using testing::folder_task;
using testing::kFolder;

constexpr char kCreatePath[] = "/v1/task-shares/v2";

struct ShareRetryTest : ::testing::Test {
  void SetUp() override {
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), folder_task(n)).has_value());
    }
  }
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
      if (request.method != "POST" || request.path != kCreatePath) continue;
      const auto body = json::parse(request.body);
      const json::Value* id = body ? body->find("shared_project_id") : nullptr;
      ids.push_back(id && id->as_string() ? std::string(*id->as_string()) : "");
    }
    return ids;
  }

  testing::SharedBoardDevices devices;
};

TEST_F(ShareRetryTest, AFailedCreationIsRetriedUnderTheIdsItChose) {
  devices.board.cloud.script(kCreatePath, 503, R"({"error":{"code":"UNAVAILABLE","message":"Try later."}})");
  auto failed = devices.board.run(create());
  ASSERT_FALSE(failed.has_value());
  auto pending = bindings();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].state, "key_pending");
  EXPECT_EQ(devices.owner_rows().size(), 2u);

  auto retried = devices.board.run(create());
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_EQ(retried->shared_project_id, pending[0].shared_project_id);
  EXPECT_EQ(retried->membership_id, pending[0].membership_id);
  EXPECT_EQ(retried->state, "active");
  const auto stored = bindings();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].state, "active");
  EXPECT_EQ(stored[0].created_at, pending[0].created_at);
  EXPECT_EQ(requested_boards(), (std::vector<std::string>{pending[0].shared_project_id, pending[0].shared_project_id}));
  EXPECT_EQ(devices.owner_rows().size(), 2u);
}

TEST_F(ShareRetryTest, ABoardThatCannotBeSealedLeavesNoBinding) {
  project_tasks::ProjectTask assigned = folder_task(3);
  assigned.owner_membership_id = "aaaaaaaa-1111-4111-8111-111111111111";
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), assigned).has_value());
  ASSERT_FALSE(devices.board.run(create()).has_value());
  project_tasks::ProjectTask oversized = folder_task(3);
  oversized.details = std::string(300'000, 'd');
  ASSERT_TRUE(project_tasks::upsert_project_task(*devices.owner_db.database(), oversized).has_value());
  ASSERT_FALSE(devices.board.run(create()).has_value());
  EXPECT_TRUE(bindings().empty());
  EXPECT_TRUE(requested_boards().empty());
}

TEST_F(ShareRetryTest, TwoCallsAtOnceMakeOneBoard) {
  auto first = boost::asio::co_spawn(devices.board.io.executor(), create(), boost::asio::use_future);
  auto second = boost::asio::co_spawn(devices.board.io.executor(), create(), boost::asio::use_future);
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(a->shared_project_id, b->shared_project_id);
  EXPECT_EQ(requested_boards().size(), 1u);
  EXPECT_EQ(bindings().size(), 1u);
}

}  // namespace share_retry_test
}  // namespace qz::remote

// The cloud's share list and the local one: memberships checked whole, an
// editor board's local title following the cloud's and an owner's not, and
// the local list in every state.

#include <gtest/gtest.h>

#include "board_devices.hpp"
#include "remote/task_share/share_lists.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace share_lists_test {

using testing::BoardCloud;

constexpr char kAccount[] = "11111111-1111-4111-8111-111111111111";
constexpr char kEdited[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
constexpr char kOwned[] = "6c1d8e3f-9a2b-4d4c-8e7f-1b2c3d4e5f60";

// Sets just the fields these tests vary. The rest keep the struct's defaults, which the last test
// pins through the encoded JSON.
storage::SharedTaskBoardBinding binding(const char* id, std::string role, std::string path) {
  storage::SharedTaskBoardBinding b;
  b.shared_project_id = id;
  b.board_path = std::move(path);
  b.board_title = "Local title";
  b.role = std::move(role);
  b.state = "active";
  return b;
}

// Holds one board as editor and one as owner, in the local database and in the cloud. Both start
// as "Local title" locally and have another title in the cloud, so a changed local title can only
// have come from list().
struct ShareListsTest : ::testing::Test {
  ShareListsTest() {
    EXPECT_TRUE(
        storage::upsert_shared_task_board(database, binding(kEdited, "editor", std::string("shared-board:") + kEdited))
            .has_value());
    EXPECT_TRUE(storage::upsert_shared_task_board(database, binding(kOwned, "owner", "/work/repo")).has_value());
    board.cloud.add_board(kEdited, 1, 1);
    // The padding checks trimming: both the returned share and the stored title are expected as
    // "Cloud title".
    board.cloud.set_board_title(kEdited, "  Cloud title  ");
    board.cloud.add_board_member(kEdited, {"aaaaaaaa-1111-4111-8111-111111111111", kAccount, "Me", "editor", "active"});
    board.cloud.add_board(kOwned, 1, 1);
    board.cloud.set_board_title(kOwned, "Renamed elsewhere");
    board.cloud.add_board_member(kOwned, {"bbbbbbbb-1111-4111-8111-111111111111", kAccount, "Me", "owner", "active"});
  }
  // Passes the local database along, since listing also updates editor titles there. The clock is
  // fixed at 777, so the result does not depend on real time.
  Result<std::vector<CloudTaskShare>, std::string> list() {
    return board.run(list_cloud_task_shares(device->context(), db.database(), [] { return std::int64_t{777}; }));
  }
  // Reads through the local list and gives an empty string for an unknown board, which matches
  // none of the titles expected here.
  std::string local_title(const char* id) {
    const auto boards = list_shared_task_boards(database).value();
    for (const auto& b : boards) {
      if (b.shared_project_id == id) return b.board_title;
    }
    return {};
  }

  BoardCloud board;
  qz::testing::SessionDatabase db;
  // A reference into db, so db must be declared first and outlive it.
  storage::Database& database = *db.database();
  std::unique_ptr<testing::BoardDevice> device = board.device(kAccount);
};

TEST_F(ShareListsTest, AnEditorsTitleFollowsTheCloudAndAnOwnersDoesNot) {
  auto shares = list();
  ASSERT_TRUE(shares.has_value()) << shares.error();
  ASSERT_EQ(shares->size(), 2u);
  EXPECT_EQ(json::encode_text((*shares)[0]),
            std::string(R"({"membershipId":"aaaaaaaa-1111-4111-8111-111111111111","sharedProjectId":")") + kEdited +
                R"(","boardTitle":"Cloud title","role":"editor","state":"active","ownerDisplayName":""})");
  EXPECT_EQ(local_title(kEdited), "Cloud title");
  // The cloud calls this board "Renamed elsewhere", but the owner's local title stands.
  EXPECT_EQ(local_title(kOwned), "Local title");
}

TEST_F(ShareListsTest, OneBadMembershipFailsTheWholeListAndChangesNothing) {
  // Comes first in each reply and carries the title "New". If titles were stored while memberships
  // were still being checked, "New" would be left behind when the second one failed.
  const std::string good = R"({"id":"aaaaaaaa-1111-4111-8111-111111111111","shared_project_id":")" +
                           std::string(kEdited) +
                           R"(","board_title":"New","role":"editor","state":"verification_pending",)"
                           R"("joined_at":"x","owner_display_name":""})";
  struct Case {
    std::string second;
    std::string expected;
  };
  // The first case has an upper-case membership id; the second has a title of spaces alone, which
  // is empty once trimmed.
  const Case cases[] = {
      {R"({"id":"AAAAAAAA-1111-4111-8111-111111111111","shared_project_id":"x","role":"editor","state":"active",)"
       R"("joined_at":"x","owner_display_name":""})",
       "Task-sync identifiers must be canonical lowercase UUIDs."},
      {R"({"id":"cccccccc-1111-4111-8111-111111111111","shared_project_id":")" + std::string(kOwned) +
           R"(","board_title":"   ","role":"editor","state":"active","joined_at":"x","owner_display_name":""})",
       "Quillarbor Cloud returned an invalid task-share membership."},
  };
  for (const Case& c : cases) {
    // Scripted again on each pass, as each case needs its own reply for the next list().
    board.cloud.script("/v1/task-shares", 200, R"({"memberships":[)" + good + "," + c.second + "]}");
    EXPECT_EQ(list().error(), c.expected);
    EXPECT_EQ(local_title(kEdited), "Local title");
  }
  // A reply without a memberships array is refused as a bad response, not read as an empty list.
  board.cloud.script("/v1/task-shares", 200, R"({"shares":[]})");
  EXPECT_EQ(list().error(), "Quillarbor Cloud returned an invalid task-sync response.");
}

TEST_F(ShareListsTest, TheLocalListHoldsEveryState) {
  auto left = binding(kOwned, "owner", "/work/repo");
  left.state = "left";
  // Puts the left board ahead of the other, although the other was stored earlier and has the
  // lower id.
  left.updated_at = 50;
  ASSERT_TRUE(storage::upsert_shared_task_board(database, left).has_value());
  const auto boards = list_shared_task_boards(database).value();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].state, "left");
  // Pins the defaults of the fields binding() leaves alone, such as generation 1, epoch 1 and
  // sequence 0, and shows that updated_at is stored as given.
  EXPECT_EQ(json::encode_text(boards[0]),
            R"({"sharedProjectId":"6c1d8e3f-9a2b-4d4c-8e7f-1b2c3d4e5f60","boardPath":"/work/repo",)"
            R"("boardTitle":"Local title","role":"owner","ownerDisplayName":"","membershipId":"","state":"left",)"
            R"("membershipGeneration":1,"keyEpoch":1,"lastServerSequence":0,"protocolVersion":"task-sync-v2",)"
            R"("schemaVersion":2,"createdAt":0,"updatedAt":50})");
}

}  // namespace share_lists_test
}  // namespace qz::remote

// A peer device's keys are believed once: pinned on first verified use,
// confirmed after, refused when they change, and gone with the board.

#include "remote/store/device_key_pins.hpp"

#include <gtest/gtest.h>

#include "storage/records/shared_board_bindings.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace device_key_pins_test {

TEST(DeviceKeyPins, KeysArePinnedOnceAndAChangeIsRefused) {
  qz::testing::SessionDatabase db;
  storage::Database& database = *db.database();
  EXPECT_TRUE(pin_task_sync_device_keys(database, "b-1", "dev-1", {"S1", "W1"}, 1).value());
  EXPECT_FALSE(pin_task_sync_device_keys(database, "b-1", "dev-1", {"S1", "W1"}, 2).value());
  for (const DeviceKeys other : {DeviceKeys{"S2", "W1"}, DeviceKeys{"S1", "W2"}}) {
    EXPECT_EQ(pin_task_sync_device_keys(database, "b-1", "dev-1", other, 3).error().display(),
              "Database error: The shared board's device dev-1 presented keys other than the ones this desktop "
              "verified before.");
  }
  // Another board knows the device afresh.
  EXPECT_TRUE(pin_task_sync_device_keys(database, "b-2", "dev-1", {"S2", "W2"}, 4).value());

  storage::SharedTaskBoardBinding owner;
  owner.shared_project_id = "b-1";
  owner.board_path = "/repo";
  owner.board_title = "Repo";
  owner.role = "owner";
  owner.state = "active";
  ASSERT_TRUE(storage::upsert_shared_task_board(database, owner).has_value());
  ASSERT_TRUE(storage::remove_unshared_owner_binding(database, owner).has_value());
  EXPECT_TRUE(pin_task_sync_device_keys(database, "b-1", "dev-1", {"S2", "W2"}, 5).value());
}

}  // namespace device_key_pins_test
}  // namespace qz::remote

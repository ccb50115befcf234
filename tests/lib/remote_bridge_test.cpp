// Remote access through the shell bridge: the settings section changed in one
// read-modify-write of settings.json with the switch following the save, and
// the linked devices listed, revoked and their audit events counted against
// a real main database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "project_context/context_manager.hpp"
#include "remote/remote_service.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::lib {
namespace {

using ::testing::HasSubstr;

// Drives the remote commands by name through the bridge and compares their raw JSON answers, so
// field order and spacing count. Every test starts with a fresh temporary folder that holds both
// the database and settings.json, because the data-folder variable points there. SetUp registers
// the state, the bus and the services with the app before a test makes its first call. sql() goes
// round the commands and seeds rows in the same database that the remote service is given.
class RemoteBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(data_.path() / "quillarbor.db"));
    state_->remote_bus = std::make_shared<agents::RemoteEventBus>();
    app_.state().manage(state_);
    app_.state().manage(state_->remote_bus);
    // The switch commands hand their save to the project-context manager.
    app_.state().manage(std::make_shared<project_context::ContextManager>());
    app_.state().manage(std::make_shared<remote::RemoteService>(*state_->database));
  }
  void sql(const std::string& statements) {
    // The callback reports success even when the batch fails, so a bad statement shows up through
    // the inner expectation with its SQL text. The outer check covers with_connection itself.
    auto ran = state_->database->with_connection([&](storage::Connection& connection) -> Result<void> {
      EXPECT_TRUE(connection.execute_batch(statements).has_value()) << statements;
      return {};
    });
    EXPECT_TRUE(ran.has_value());
  }
  qz::testing::ScopedTempDir data_;
  // Must stay below data_, whose path it reads while the members are being initialised in order.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
  std::shared_ptr<agents::AppState> state_;
};

TEST_F(RemoteBridgeTest, TheSectionChangesAndTheSwitchFollowsTheSave) {
  qz::testing::write_text_file(data_.path() / "settings.json",
                               R"({"theme":"dark","remote":{"installationName":"desk","defaultTier":"power"}})");
  EXPECT_EQ(call("remote_is_enabled", "{}").body, "false");
  EXPECT_EQ(call("set_remote_enabled", R"({"enabled":true})").body, "true");
  EXPECT_EQ(call("remote_is_enabled", "{}").body, "true");
  EXPECT_EQ(call("get_remote_settings", "{}").body,
            R"({"enabled":true,"installationName":"desk","defaultTier":"power","admittedProjects":[],)"
            R"("backgroundPresence":false})");
  // The seed has no space after the colon, so this match shows that the file was written anew and
  // that a key outside the remote section survived.
  EXPECT_THAT(qz::testing::read_text_file(data_.path() / "settings.json"), HasSubstr(R"("theme": "dark")"));

  // The section is replaced, not merged: an empty one turns "desk" into null, "power" into "safe"
  // and the switch off.
  EXPECT_EQ(call("update_remote_settings", R"({"remote":{}})").body, "null");
  EXPECT_EQ(call("get_remote_settings", "{}").body,
            R"({"enabled":false,"installationName":null,"defaultTier":"safe","admittedProjects":[],)"
            R"("backgroundPresence":false})");
  EXPECT_EQ(call("remote_is_enabled", "{}").body, "false");
  // Tier names are case-sensitive. The refused request also asks for enabled, so the switch
  // staying off shows that no part of it was applied.
  const auto refused = call("update_remote_settings", R"({"remote":{"enabled":true,"defaultTier":"Power"}})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(call("remote_is_enabled", "{}").body, "false");
}

TEST_F(RemoteBridgeTest, LinkedDevicesAreListedRevokedAndCounted) {
  sql("INSERT INTO private_links (id, device_id, device_name, created_at) VALUES ('l1', 'd1', 'Phone', 10), "
      "('l2', 'd2', 'Tablet', 20);"
      "INSERT INTO remote_audit_events (id, device_id, capability, result, created_at) VALUES "
      "('e1', 'd1', 'read', 'ok', 1), ('e2', 'd1', 'read', 'ok', 2), ('e3', 'd2', 'read', 'ok', 3);");
  const auto listed = call("list_private_links", "{}");
  // l2, created at 20, is listed ahead of l1, created at 10, although it was inserted second.
  EXPECT_THAT(listed.body, ::testing::StartsWith(R"([{"id":"l2","accountId":"","deviceId":"d2",)"));
  // The caller supplies the time: 99 comes back as revokedAt, and the revoked link stays in the
  // list.
  EXPECT_EQ(call("revoke_private_link", R"({"linkId":"l1","now":99})").body, "null");
  EXPECT_THAT(call("list_private_links", "{}").body, HasSubstr(R"("status":"revoked","createdAt":10,)"
                                                              R"("suspendedAt":null,"revokedAt":99)"));
  // A link that is not there has nothing left to revoke: the call succeeds.
  EXPECT_EQ(call("revoke_private_link", R"({"linkId":"nobody","now":99})").body, "null");
  // Two of the three seeded events belong to d1, and they still count after its link was revoked.
  // Device ids match by exact case, so D1 finds none.
  EXPECT_EQ(call("count_remote_audit_events", R"({"deviceId":"d1"})").body, "2");
  EXPECT_EQ(call("count_remote_audit_events", R"({"deviceId":"D1"})").body, "0");
}

}  // namespace
}  // namespace qz::lib

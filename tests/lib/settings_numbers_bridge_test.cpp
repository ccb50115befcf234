// The settings records sent through the bridge, as the interface sends them:
// a number written as an integer beyond 64 bits is refused as the float it
// reads as, in the whole record, in one of its sections and in the records
// that other commands take on their own, and nothing is saved.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/json/codec.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "project_context/context_manager.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lib {
namespace {

class SettingsNumbersBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    state_->remote_bus = std::make_shared<agents::RemoteEventBus>();
    app_.state().manage(state_->remote_bus);
    app_.state().manage(std::make_shared<project_context::ContextManager>());
  }
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", root_.path().string()};
};

TEST_F(SettingsNumbersBridgeTest, AnIntegerBeyond64BitsIsRefusedAsTheFloatItReadsAs) {
  struct Case {
    const char* command;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"update_settings", R"({"settings":{"fontSize":18446744073709551616}})",
       "invalid args `settings` for command `update_settings`: invalid type: floating point "
       "`1.8446744073709552e19`, expected u32"},
      {"update_settings", R"({"settings":{"duo":{"budgetTokenCap":-9223372036854775809}}})",
       "invalid args `settings` for command `update_settings`: invalid type: floating point "
       "`-9.223372036854776e18`, expected u64"},
      {"update_settings", R"({"settings":{"theme":"x","recall":{"mode":100000000000000000000000}}})",
       "invalid args `settings` for command `update_settings`: invalid type: floating point `1e23`, "
       "expected string or map"},
      {"update_remote_settings", R"({"remote":{"installationName":18446744073709551616}})",
       "invalid args `remote` for command `update_remote_settings`: invalid type: floating point "
       "`1.8446744073709552e19`, expected a string"},
      {"set_codex_policy", R"({"sessionId":"s","policy":["read-only","never",18446744073709551616]})",
       "invalid args `policy` for command `set_codex_policy`: invalid type: floating point "
       "`1.8446744073709552e19`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call(c.command, c.body);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, json::encode_text(json::Value(std::string(c.text))));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "settings.json"));
}

}  // namespace
}  // namespace qz::lib

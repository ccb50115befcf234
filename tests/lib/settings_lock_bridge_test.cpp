// Another holder of settings.lock, through the bridge of a running core: a
// save waits for as long as the holder keeps the lock, however long that is,
// and completes once it lets go.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "settings/settings_lock.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace {

// Held well past the ten seconds after which the core once gave up with
// "Could not lock settings: timed out ...".
constexpr auto kHeldFor = std::chrono::seconds(13);

TEST(SettingsLockBridgeTest, ASaveWaitsForAnotherHolderWithoutLimit) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  const auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  const auto settings_path = sandbox.data_dir() / "settings.json";

  // This process stands for another instance: its open of the lock file
  // excludes the core's as another process's would.
  std::optional<settings::SettingsFileLock> held(*settings::lock_settings_file(settings_path));
  auto save = std::async(std::launch::async, [&] {
    return AppProcess::invoke(*bridge, "update_settings", R"({"settings":{"theme":"held"}})", 120);
  });
  app.wait_for_log("[settings] still waiting for");
  // The save may not answer while the lock is held; this wait ends early only
  // when it does.
  EXPECT_EQ(save.wait_for(kHeldFor), std::future_status::timeout) << "the save answered while the lock was held";
  held.reset();

  const auto reply = save.get();
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto stored = json::parse(qz::testing::read_text_file(settings_path));
  ASSERT_TRUE(stored.has_value());
  ASSERT_NE(stored->find("theme"), nullptr);
  EXPECT_EQ(*stored->find("theme")->as_string(), "held");
}

}  // namespace
}  // namespace qz::lib::testing

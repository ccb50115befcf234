// A cancel reaches a registered run: its flag is set and its child's whole
// process group is ended and reaped, once.

#include "browser_proof/run_registry.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/process/contained_spawn.hpp"

namespace qz::browser_proof {
namespace {

TEST(BrowserProofRunRegistryTest, ACancelEndsARegisteredRunsProcessGroupOnce) {
  process::ContainedSpawnOptions options;
  options.argv = {"/bin/sh", "-c", "sleep 300 & sleep 300"};
  options.stdout_mode = process::StdioMode::kNull;
  options.stderr_mode = process::StdioMode::kNull;
  auto held = process::spawn_held(options);
  ASSERT_TRUE(held.has_value());
  auto child = std::move(*held).release();
  ASSERT_TRUE(child.has_value());
  const pid_t pid = *child->id();

  BrowserProofRunRegistry registry;
  EXPECT_FALSE(registry.cancel("r1").value());
  auto entry = std::make_shared<BrowserProofRunEntry>();
  entry->child.lock().value()->child = std::move(*child);
  registry.register_run("r1", entry);
  EXPECT_TRUE(registry.cancel("r1").value());
  EXPECT_TRUE(entry->cancel_requested.load());
  // The whole group is gone once whoever inherited the background sleep has reaped it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(-pid, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_TRUE(registry.cancel("r1").value());  // a repeat answers the same
  EXPECT_EQ(entry->child.lock().value()->stopped_pid, pid);
}

}  // namespace
}  // namespace qz::browser_proof

// Opt-in: the usage sync against the real Claude Code and Codex CLIs, named
// by QUILLARBOR_REAL_CLAUDE and QUILLARBOR_REAL_CODEX; run by
// scripts/test-real-clis inside a network namespace of its own. Signed out
// and offline, Claude answers get_usage without rate limits (the cached rows
// stay) and Codex refuses the rate-limits read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "platform/process/child_reaper.hpp"
#include "remote/usage/usage_sync.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::remote {
namespace {

class RealUsageProbeTest : public ::testing::Test {
 protected:
  // The real CLI linked as `name` into a folder that alone is searched first.
  std::shared_ptr<storage::Database> prepare(const char* variable, const char* name) {
    const char* real = std::getenv(variable);
    if (real == nullptr || *real == '\0') return nullptr;
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_symlink(real, dir_.path() / "bin" / name);
    path_ = std::make_unique<qz::testing::ScopedEnv>("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin");
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    return opened.has_value() ? std::make_shared<storage::Database>(std::move(*opened)) : nullptr;
  }
  Result<std::vector<AccountUsageWindow>, std::string> sync(std::shared_ptr<storage::Database> database,
                                                            const char* agent) {
    process::start_child_reaper();
    auto runtime = rt::Runtime::start(2);
    return qz::testing::block_on(runtime->executor(), sync_agent_usage(*database, agent));
  }
  qz::testing::ScopedTempDir dir_;
  std::unique_ptr<qz::testing::ScopedEnv> path_;
};

TEST_F(RealUsageProbeTest, ClaudeAnswersWithoutRateLimitsAndTheCachedRowsStay) {
  auto database = prepare("QUILLARBOR_REAL_CLAUDE", "claude");
  if (!database) GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  auto synced = sync(database, "claude_code");
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_TRUE(synced->empty());
}

TEST_F(RealUsageProbeTest, CodexRefusesTheRateLimitsRead) {
  auto database = prepare("QUILLARBOR_REAL_CODEX", "codex");
  if (!database) GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  auto synced = sync(database, "codex");
  ASSERT_FALSE(synced.has_value());
  EXPECT_THAT(synced.error(), ::testing::StartsWith("Codex rate-limits read failed: "));
}

}  // namespace
}  // namespace qz::remote

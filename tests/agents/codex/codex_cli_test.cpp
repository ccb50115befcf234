#include "agents/codex/codex_cli.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/process/proc_stat.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::codex {
namespace {

TEST(CodexCliTest, VersionToken) {
  struct Case {
    std::string_view text;
    std::optional<std::string> token;
  };
  const Case cases[] = {{"codex-cli 0.46.0", "0.46.0"}, {"v1.2.3-beta.4", "1.2.3-beta"}, {"1.2", "1.2"},
                        {"1.2.", std::nullopt},         {"1.2.3.4", "1.2.3"},           {"unknown", std::nullopt},
                        {"vv0.177.0", "0.177.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_version_token(c.text), c.token);
  }
}

bool process_lives(pid_t pid) {
  auto stat = process::read_proc_stat(pid);
  return stat.has_value() && !stat->is_zombie();
}

void write_script(const std::filesystem::path& path, std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// The first candidate wins even when its --version fails; a failing probe is
// not installed; the output is trimmed.
TEST(CodexCliTest, LocateStopsAtTheFirstCandidate) {
  qz::testing::ScopedTempDir root;
  write_script(root.path() / "first" / "codex", "exit 1");
  write_script(root.path() / "second" / "codex", "echo 'codex-cli 0.46.0'");
  agents::CliEnvironment env;
  env.process_path = (root.path() / "first").string();
  env.search_path = (root.path() / "second").string();
  EXPECT_FALSE(locate_codex_cli(env).installed);

  env.process_path = (root.path() / "none").string();
  const auto found = locate_codex_cli(env);
  ASSERT_TRUE(found.installed);
  EXPECT_EQ(found.version, "codex-cli 0.46.0");
  EXPECT_EQ(found.parsed_version, "0.46.0");
  EXPECT_EQ(found.binary_path, (root.path() / "second" / "codex").string());

  env.search_path = (root.path() / "none").string();
  qz::testing::ScopedEnv prefix("NPM_CONFIG_PREFIX", (root.path() / "npm").string());
  write_script(root.path() / "npm" / "bin" / "codex", "echo unknown");
  const auto npm = locate_codex_cli(env);
  EXPECT_TRUE(npm.installed);
  EXPECT_EQ(npm.parsed_version, std::nullopt);
}

// Only the exit code counts, read as soon as the CLI exits; a hanging CLI is
// killed at the limit; a missing program is the start error.
TEST(CodexCliTest, LoginProbe) {
  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string());
  write_script(root.path() / "in" / "codex", "echo 'Not logged in, but says so'; exit 0");
  write_script(root.path() / "out" / "codex", "echo 'Logged in'; exit 1");
  write_script(root.path() / "hang" / "codex", "exec sleep 30");
  // The limit cuts only the hanging CLI; the others answer however long a
  // busy machine takes to start them.
  agents::CliEnvironment env;
  env.probe_time_limit = std::chrono::seconds(30);
  agents::CliEnvironment impatient = env;
  impatient.probe_time_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(probe_codex_login_status((root.path() / "in" / "codex").string(), env).value(), true);
  EXPECT_EQ(probe_codex_login_status((root.path() / "out" / "codex").string(), env).value(), false);
  // The answer comes when the CLI exits, not at the next 50 ms poll: the
  // quickest of five probes of a CLI that exits at once takes less than that.
  auto quickest = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 5; ++run) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_codex_login_status((root.path() / "in" / "codex").string(), env).value(), true);
    quickest = std::min(quickest, std::chrono::steady_clock::now() - began);
  }
  EXPECT_LT(quickest, std::chrono::milliseconds(50));
  const auto started = std::chrono::steady_clock::now();
  auto hung = probe_codex_login_status((root.path() / "hang" / "codex").string(), impatient);
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(), "`codex login status` did not exit within 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  // Every probe child was reaped, so no ownership record is left behind.
  std::size_t records = 0;
  if (std::filesystem::exists(root.path() / "data")) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path() / "data")) {
      records += entry.path().extension() == ".json" ? 1 : 0;
    }
  }
  EXPECT_EQ(records, 0U);
  // What the CLI left running when it answered goes with the answer.
  const auto left_pid = root.path() / "left.pid";
  write_script(root.path() / "leaves" / "codex", "sleep 300 & echo $! > '" + left_pid.string() + "'; exit 0");
  EXPECT_EQ(probe_codex_login_status((root.path() / "leaves" / "codex").string(), env).value(), true);
  EXPECT_FALSE(process_lives(std::stoi(qz::testing::read_text_file(left_pid)))) << "the CLI's sleep still runs";
  auto missing = probe_codex_login_status((root.path() / "none" / "codex").string(), env);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace qz::agents::codex

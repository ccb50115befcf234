#include "agents/codex/codex_cli.hpp"

#include <sys/stat.h>

#include <fstream>

#include "support/scoped_temp_dir.hpp"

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
  claude_code::CliEnvironment env;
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

}  // namespace
}  // namespace qz::agents::codex

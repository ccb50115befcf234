/*
 * Checks how MCP servers are read from `config.toml` in a Codex home directory, and how that
 * directory is found from the environment. Each file case writes its text into a temporary home
 * and then calls the reader that reports faults, the lenient listing that turns a fault into an
 * empty list, or both.
 */
#include "agents/codex/codex_config_file.hpp"

#include <fstream>

#include "support/scoped_temp_dir.hpp"

namespace qz::agents::codex {
namespace {

using qz::testing::ScopedTempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// reader opens it.
void write_config(const std::filesystem::path& home, std::string_view text) {
  std::ofstream(home / "config.toml") << text;
}

// Sorted so that the tests don't depend on the order in which servers are listed.
std::vector<std::string> names_of(const std::vector<AgentMcpServer>& servers) {
  std::vector<std::string> names;
  for (const auto& server : servers) names.push_back(server.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CodexConfigFileTest, ListsServersWithCommandOrUrl) {
  ScopedTempDir home;
  // Runs before the file is written: a home without a config lists no servers.
  EXPECT_TRUE(list_codex_mcp_servers(home.path()).empty());
  write_config(home.path(), R"(
model = "x"
[mcp_servers.docs]
url = "http://127.0.0.1:9/mcp"
[mcp_servers.files]
command = "npx"
args = ["-y", "@scope/files"]
extra = 5
[mcp_servers.env_only]
env = { A = "b" }
)");
  auto listed = read_codex_mcp_servers(home.path());
  ASSERT_TRUE(listed.has_value());
  // `env_only` is skipped without a fault because it has neither a command nor a URL, and the
  // unknown key `extra` does no harm to `files`.
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"docs", "files"}));
}

// A wrong type anywhere in mcp_servers, or a repeated key, fails the whole
// file; the silent listing is then empty.
TEST(CodexConfigFileTest, FaultsFailTheWholeFile) {
  // In the first text server `a` is valid, yet the string given for `args` in `b` loses both.
  for (const char* text : {"[mcp_servers.a]\nurl = \"http://x\"\n[mcp_servers.b]\nargs = \"one\"\ncommand = \"c\"\n",
                           "[mcp_servers.a]\ncommand = 5\n", "[mcp_servers.a]\ncommand = 1979-05-27T07:32:00Z\n",
                           "[mcp_servers.a]\nurl = \"u\"\nurl = \"v\"\n", "[mcp_servers\n"}) {
    SCOPED_TRACE(text);
    ScopedTempDir home;
    write_config(home.path(), text);
    EXPECT_FALSE(read_codex_mcp_servers(home.path()).has_value());
    EXPECT_TRUE(list_codex_mcp_servers(home.path()).empty());
  }
  ScopedTempDir home;
  // A directory in the file's place can be found but not read as text, which must be reported as a
  // fault.
  std::filesystem::create_directory(home.path() / "config.toml");
  EXPECT_FALSE(read_codex_mcp_servers(home.path()).has_value());
}

TEST(CodexConfigFileTest, HomeFromCodexHome) {
  qz::testing::ScopedEnv codex_home("CODEX_HOME", "/srv/codex-home");
  EXPECT_EQ(codex_home_dir(), std::filesystem::path("/srv/codex-home"));
  // Cleared first, since a `CODEX_HOME` that is set is used as it stands and would hide the
  // fallback to `.codex` under `HOME`.
  qz::testing::ScopedEnv unset("CODEX_HOME", std::nullopt);
  qz::testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(codex_home_dir(), std::filesystem::path("/home/someone/.codex"));
}

}  // namespace
}  // namespace qz::agents::codex

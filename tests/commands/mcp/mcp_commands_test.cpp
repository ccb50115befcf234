/*
 * Runs the MCP server commands through a command table against two temporary directories, one
 * standing in for HOME and one for the project. A test writes a configuration file or leaves it
 * missing, issues a command, then checks both the reply text and the JSON left on disk. Much of
 * what is pinned is member order and the exact wording of refusals, so a change in how entries are
 * replaced, removed or reported shows up here.
 */
#include "commands/mcp/mcp_subsystem.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/lifecycle/command_driver.hpp"
#include "core/json/writer.hpp"
#include "project_capabilities/project_capabilities_service.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;

// Member order matters: home_env reads home.path() while it is being built, so home must be
// declared before it.
class McpCommandsTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so HOME already points at the temporary directory
  // when the commands are bound and the service is created.
  McpCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::mcp_subsystem());
    app.state().manage(std::make_shared<project_capabilities::ProjectCapabilitiesService>(*db.database()));
  }

  // Flattens a reply to one comparable line. Errors are JSON values too, so a text error keeps its
  // quotes, as in err "Invalid scope: Project".
  std::string call(std::string_view name, const std::string& args) {
    auto outcome = run_command(table, app, name, args);
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  // Yields a JSON string with its quotes and escapes, so callers splice it into arguments without
  // adding quotes.
  std::string project_arg() const { return json::to_string(json::Value(project.path().string())); }
  std::string project_file() const { return qz::testing::read_text_file(project.path() / ".mcp.json"); }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next command reads it.
  void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

  qz::testing::ScopedTempDir home;
  qz::testing::ScopedTempDir project;
  qz::testing::ScopedEnv home_env{"HOME", home.path().string()};
  qz::testing::SessionDatabase db;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
};

TEST_F(McpCommandsTest, SavingAProjectServerCreatesTheFileInItsLayout) {
  EXPECT_EQ(call("save_mcp_server", R"({"projectPath":)" + project_arg() +
                                        R"(,"server":{"name":"fs","scope":"project","serverType":"stdio",)"
                                        R"("command":"npx","args":["-y","server-fs"],"env":{},"url":"ignored"}})"),
            "ok null");
  // For a stdio server the url and the empty env are left out, and no type is written.
  EXPECT_EQ(project_file(),
            "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\",\n      \"args\": [\n        \"-y\",\n"
            "        \"server-fs\"\n      ]\n    }\n  }\n}");
  // Replacing keeps the entry's place and drops what the record does not carry.
  write(project.path() / ".mcp.json", R"({"other":1,"mcpServers":{"a":{},"fs":{"type":"x","extra":1},"b":{}}})");
  EXPECT_EQ(call("save_mcp_server", R"({"projectPath":)" + project_arg() +
                                        R"(,"server":{"name":"fs","scope":"project","serverType":"http","url":"u","headers":{}}})"),
            "ok null");
  // Parsing and writing again removes layout from the comparison but keeps member order: fs must
  // stay between a and b, and other must survive.
  EXPECT_EQ(json::to_string(*json::parse(project_file())),
            R"({"other":1,"mcpServers":{"a":{},"fs":{"type":"http","url":"u"},"b":{}}})");
}

TEST_F(McpCommandsTest, RefusalsOfScopeAndMissingFiles) {
  const std::string server = R"("server":{"name":"fs","scope":"global","serverType":"stdio"})";
  EXPECT_EQ(call("save_mcp_server", "{" + server + "}"),
            R"(err "~/.claude.json does not exist. It is managed by Claude Code.")");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude.json"));
  EXPECT_EQ(call("delete_mcp_server", R"({"name":"x","scope":"global"})"), R"(err "~/.claude.json does not exist")");
  // A project path is supplied so that only the capital P can cause the refusal.
  EXPECT_EQ(call("delete_mcp_server", R"({"name":"x","scope":"Project","projectPath":"/p"})"),
            R"(err "Invalid scope: Project")");
  EXPECT_EQ(call("delete_mcp_server", R"({"name":"x","scope":"project"})"),
            R"(err "Project path required for project-scoped server")");
  // Deleting from a missing project file succeeds and must not create it, while renaming in the
  // same missing file is an error.
  EXPECT_EQ(call("delete_mcp_server", R"({"name":"x","scope":"project","projectPath":)" + project_arg() + "}"),
            "ok null");
  EXPECT_FALSE(std::filesystem::exists(project.path() / ".mcp.json"));
  EXPECT_EQ(call("rename_mcp_server",
                 R"({"oldName":"a","newName":"b","scope":"project","projectPath":)" + project_arg() + "}"),
            R"(err ".mcp.json does not exist")");
  EXPECT_THAT(call("save_mcp_server", R"({"server":{"scope":"global"}})"), ::testing::HasSubstr("missing field `name`"));
}

// Removal moves the last member into the removed one's place; renaming appends
// or replaces in place.
TEST_F(McpCommandsTest, DeleteAndRenameFollowTheMemberOrderRules) {
  const std::string four = R"({"mcpServers":{"a":{},"b":{"command":"b"},"c":{},"d":{}}})";
  auto names = [&] {
    std::string out;
    // The document needs a name because the loop walks members inside it; a temporary would be
    // gone before the first step.
    const auto document = json::parse(project_file());
    for (const auto& [name, value] : *document->find("mcpServers")->as_object()) out += name;
    return out;
  };
  auto project_call = [&](std::string_view name, const std::string& members) {
    return call(name, "{" + members + R"(,"scope":"project","projectPath":)" + project_arg() + "}");
  };
  write(project.path() / ".mcp.json", four);
  EXPECT_EQ(project_call("delete_mcp_server", R"("name":"b")"), "ok null");
  // From a, b, c, d, removing b puts d in the second place, which gives adc.
  EXPECT_EQ(names(), "adc");
  write(project.path() / ".mcp.json", four);
  EXPECT_EQ(project_call("rename_mcp_server", R"("oldName":"b","newName":"x")"), "ok null");
  // A rename to a free name is that same removal followed by an append: adc, then adcx.
  EXPECT_EQ(names(), "adcx");
  write(project.path() / ".mcp.json", R"({"mcpServers":{"a":{},"b":{"command":"b"},"c":{}}})");
  EXPECT_EQ(project_call("rename_mcp_server", R"("oldName":"b","newName":"c")"), "ok null");
  // Here c already exists. Removing b leaves a, c, and c then keeps its place but takes over b's
  // value.
  EXPECT_EQ(names(), "ac");
  EXPECT_EQ(json::to_string(*json::parse(project_file())->find("mcpServers")->find("c")), R"({"command":"b"})");
  EXPECT_EQ(project_call("rename_mcp_server", R"("oldName":"zz","newName":"c")"), R"(err "Server 'zz' not found")");
}

// The global file holds account tokens: its mode survives a rewrite, and no
// fixed temporary is left beside it.
TEST_F(McpCommandsTest, GlobalEditKeepsTheFileModeAndLeavesNoTemporary) {
  const auto global = home.path() / ".claude.json";
  write(global, R"({"oauthAccount":{"token":"t"},"mcpServers":{}})");
  ::chmod(global.c_str(), 0600);
  EXPECT_EQ(call("save_mcp_server", R"({"server":{"name":"w","scope":"global","serverType":"sse","url":"http://w"}})"),
            "ok null");
  struct stat info {};
  ASSERT_EQ(::stat(global.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A single directory entry means that only .claude.json is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
  EXPECT_EQ(json::to_string(*json::parse(qz::testing::read_text_file(global))),
            R"({"oauthAccount":{"token":"t"},"mcpServers":{"w":{"type":"sse","url":"http://w"}}})");
  EXPECT_EQ(call("get_mcp_config_path", R"({"scope":"global","projectPath":"/ignored"})"),
            "ok " + json::to_string(json::Value(global.string())));
  EXPECT_EQ(call("get_mcp_config_path", R"({"scope":"project"})"),
            R"(err "Project path required for project-scoped config")");
}

TEST_F(McpCommandsTest, ListingMergesTheAgentsConfigurations) {
  EXPECT_EQ(call("list_project_mcp_servers", R"({"projectPath":)" + project_arg() + "}"), "ok []");
  write(home.path() / ".claude.json", R"({"mcpServers":{"files":{"command":"npx","args":["-y","@x/fs@1"]}}})");
  write(project.path() / "opencode.json", R"({"mcp":{"fs":{"command":["bunx","fs"]}}})");
  // One agent splits command and args, the other uses a single array, yet both reduce to stdio:fs
  // and become one row. Label and detail come from the claude_code entry.
  EXPECT_EQ(call("list_project_mcp_servers", R"({"projectPath":)" + project_arg() + "}"),
            R"(ok [{"identity":"stdio:fs","label":"files","detail":"npx -y @x/fs@1",)"
            R"("providers":[{"agentId":"claude_code","name":"files"},{"agentId":"opencode","name":"fs"}]}])");
}

}  // namespace
}  // namespace qz::commands

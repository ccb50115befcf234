// Slash commands through the shell bridge: discovery with its precedence, a
// home skill's template command expanded while a project one waits for an
// approval nobody can give, and a one-shot run of the (fake) Claude CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "composer/composer_service.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "support/bridge_test_client.hpp"
#include "support/managed_session_tables.hpp"
#include "support/text_file.hpp"

namespace qz::lib::slash_commands_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace stdfs = std::filesystem;
using qz::testing::TestHttpConnection;
using qz::testing::write_text_file;

// Runs the bridge inside the test process: its loop has a thread of its own, while the test body
// sends real HTTP requests from the main thread. The state the commands use is registered before
// the bridge starts, and the teardown undoes the setup in reverse.
class SlashCommandsBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_session_tables(app_.state(), sandbox_.shared_state());
    app_.state().manage(std::make_shared<composer::ComposerService>(*sandbox_.state().database));
    auto dispatch = make_call_dispatcher(table, sandbox_.runtime().executor());
    // The handler holds its own copy of the dispatcher, because it is called long after SetUp has
    // returned.
    auto started = shell::ShellBridge::start(
        loop_, app_,
        [dispatch](shell::ShellCall call, shell::CallAnswer answer) { return dispatch(std::move(call), std::move(answer)); },
        shell::BridgeOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    // Started last, once the bridge is in place. The thread uses the fixture's loop, so it must be
    // joined before the fixture goes away.
    loop_thread_ = std::thread([this] { loop_.run(); });
  }

  void TearDown() override {
    std::promise<void> stopped;
    // The bridge is stopped on the loop's own thread, and the wait keeps the promise alive until
    // that has happened. Stopping the loop first could leave this task unrun and the wait without
    // an end.
    loop_.post([&] {
      bridge_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    loop_thread_.join();
    bridge_.reset();
  }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    TestHttpConnection connection(bridge_->port(), 30);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }
  // The result includes the surrounding quotes, so it can be placed directly after a colon in
  // JSON.
  static std::string quoted(const stdfs::path& path) {
    std::string out;
    json::write_escaped_string(out, path.string());
    return out;
  }
  // Leaves the object open on purpose: callers add either the closing brace or more members that
  // start with a comma.
  [[nodiscard]] std::string project_arg() const { return R"({"projectPath":)" + quoted(sandbox_.project()); }

  qz::testing::LiveSessionSandbox sandbox_;
  shell::MainLoop loop_;
  shell::ApplicationHandle app_;
  std::unique_ptr<shell::ShellBridge> bridge_;
  std::thread loop_thread_;
};

TEST_F(SlashCommandsBridgeTest, DiscoverAndExpand) {
  const stdfs::path project = sandbox_.project();
  const stdfs::path home = sandbox_.home();
  // The name "review" exists twice, as a project command and as a home skill, to show which one
  // wins.
  write_text_file(project / ".claude/commands/review.md", "Project review");
  write_text_file(home / ".claude/skills/review/SKILL.md", "Home review");
  write_text_file(home / ".claude/skills/greet/SKILL.md", "---\ndescription: Greets\n---\nSay !`echo hi` to $0");
  write_text_file(project / ".claude/skills/local/SKILL.md", "Say !`echo hi`");

  auto listed = call("discover_commands", project_arg() + "}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto list = json::parse(listed.body);
  ASSERT_TRUE(list.has_value());
  const auto& entries = *list->as_array();
  // The four files give only three entries, because the project's review hides the home one.
  ASSERT_EQ(entries.size(), 3u + 7u + 38u);
  EXPECT_EQ(json::to_string(entries[0]),
            R"({"name":"greet","description":"Greets","category":"skill","source_path":)" +
                quoted(home / ".claude/skills/greet/SKILL.md") +
                R"(,"argument_hint":null,"model":null,"user_invocable":true})");
  EXPECT_EQ(*entries[2].find("name")->as_string(), "review");
  EXPECT_EQ(*entries[2].find("source_path")->as_string(), (project / ".claude/commands/review.md").string());

  // The command's output replaces its template and $0 takes the first argument, so "Say !`echo hi`
  // to $0" becomes "Say hi to Ada". The front matter is not part of the prompt.
  auto expanded = call("expand_skill", project_arg() + R"(,"sourcePath":)" +
                                           quoted(home / ".claude/skills/greet/SKILL.md") +
                                           R"(,"arguments":"Ada","cliSessionId":"c-1"})");
  ASSERT_EQ(expanded.status, 200) << expanded.body;
  EXPECT_EQ(expanded.body, R"({"prompt":"Say hi to Ada","allowed_tools":null,"model":null,"context_fork":false})");

  // The same command in a project file is not run. A notice takes its place in the prompt, and the
  // call itself still succeeds with 200.
  auto blocked = call("expand_skill", project_arg() + R"(,"sourcePath":)" +
                                          quoted(project / ".claude/skills/local/SKILL.md") +
                                          R"(,"arguments":"","cliSessionId":"c-1"})");
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_EQ(blocked.body,
            R"({"prompt":"Say [blocked: Template commands of project files need your approval]","allowed_tools":null,)"
            R"("model":null,"context_fork":false})");
}

TEST_F(SlashCommandsBridgeTest, OneshotRunOfTheClaudeCli) {
  const std::string body = project_arg() + R"(,"args":["--version"]})";
  // Sent before any path to the program has been stored, so the command fails with 422 and a JSON
  // string as its body.
  auto unknown = call("run_oneshot_command", body);
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, R"("Claude binary not found")");

  // Waits until the path is stored, so that the same request, sent again, finds the program.
  qz::testing::block_on(sandbox_.runtime().executor(),
                        sandbox_.state().claude_cli.remember_binary_path(sandbox_.claude_path().string()));
  auto ran = call("run_oneshot_command", body);
  ASSERT_EQ(ran.status, 200) << ran.body;
  // In this raw string \n is a backslash and an n, the JSON escape for the line break the program
  // printed.
  EXPECT_EQ(ran.body, R"({"stdout":"2.1.207 (Claude Code)\n","stderr":"","exit_code":0})");
}

}  // namespace
}  // namespace qz::lib::slash_commands_bridge_test

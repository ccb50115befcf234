// The Grok approval hook: the files it installs and the script run with
// /bin/sh against the real approval server, then with the server gone.

#include "agents/acp/grok_hook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "agents/claude_code/approval_server/decision_fixture.hpp"
#include "agents/process/probe_child.hpp"
#include "core/json/parse.hpp"
#include "platform/fs/read_file.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using qz::testing::IsOk;

// The verdict the script prints on its own when it gets no answer. It is compared in full, so any
// change to the script's wording has to be made here too.
constexpr std::string_view kDeny =
    R"({"decision":"deny","reason":"Quillarbor could not be reached to approve this tool call."})";

// A failed stat gives 0, so a missing path fails the mode comparison. The mask drops the file type
// bits, and stat follows links, so a link would report its target's mode.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// A read failure gives an empty text, which then fails the content check of the caller.
std::string read_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  return text ? std::string(text->begin(), text->end()) : std::string();
}

TEST(GrokHook, InstallsThePrivateFilesAndFollowsTheCredentialSources) {
  qz::testing::ScopedTempDir home;
  std::filesystem::create_directories(home.path() / ".grok");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // code under test reads it.
  std::ofstream(home.path() / ".grok" / "auth.json") << R"({"token":"t"})";
  std::ofstream(home.path() / ".grok" / "agent_id") << "agent-1";

  auto script = write_grok_hook_script(home.path());
  ASSERT_THAT(script, IsOk());
  EXPECT_EQ(*script, home.path() / ".quillarbor" / "grok-approval-hook.sh");
  EXPECT_EQ(mode_of(*script), 0700u);
  EXPECT_EQ(mode_of(home.path() / ".quillarbor"), 0700u);
  // Keep this limit below the hook timeout of 360 checked further down, so that the request ends
  // before the hook's time does.
  EXPECT_THAT(read_text(*script), HasSubstr("--max-time 320"));

  auto managed = prepare_grok_home(*script, home.path());
  ASSERT_THAT(managed, IsOk());
  EXPECT_EQ(mode_of(*managed), 0700u);
  // The source was written with whatever mode the umask leaves, so the staging itself has to
  // provide 0600.
  EXPECT_EQ(mode_of(*managed / "auth.json"), 0600u);
  EXPECT_EQ(read_text(*managed / "agent_id"), "agent-1");
  EXPECT_THAT(read_text(*managed / "config.toml"), HasSubstr("[compat.claude]\nskills = false"));
  auto gate = json::parse(read_text(*managed / "hooks" / "gate.json"));
  ASSERT_TRUE(gate.has_value());
  // Walks hooks, PreToolUse[0], hooks[0]. The reference points into `gate`, which has to outlive
  // it.
  const json::Value& hook = (*(*(*gate->find("hooks")->find("PreToolUse")->as_array())[0].find("hooks")->as_array())[0]
                                  .as_object());
  // The single quotes keep a script path with spaces one shell word.
  EXPECT_EQ(*hook.find("command")->as_string(), "/bin/sh '" + script->string() + "'");
  EXPECT_EQ(hook.find("timeout")->as_u64(), 360u);

  // A source that went away takes its staged copy with it.
  std::filesystem::remove(home.path() / ".grok" / "auth.json");
  // A second run on the same home must succeed and bring the staged files in line with the sources
  // that remain.
  ASSERT_THAT(prepare_grok_home(*script, home.path()), IsOk());
  EXPECT_FALSE(std::filesystem::exists(*managed / "auth.json"));
  EXPECT_TRUE(std::filesystem::exists(*managed / "agent_id"));
}

TEST(GrokHook, EnvironmentNamesTheHomeThePortAndTheSession) {
  // The empty last argument adds no entry, so exactly three pairs are expected, in this order.
  EXPECT_EQ(grok_hook_env("/h/.quillarbor/grok-home", 7, "s1", std::nullopt),
            (EnvPairs{{"GROK_HOME", "/h/.quillarbor/grok-home"}, {"QUILLARBOR_APPROVAL_PORT", "7"},
                      {"QUILLARBOR_SESSION_ID", "s1"}}));
}

class GrokHookScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto written = write_grok_hook_script(home_.path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so script_ is set whenever a
    // test runs.
    ASSERT_THAT(written, IsOk());
    script_ = *written;
  }

  // The token comes from the broker of the same services the server is given, and "s1" is made
  // live as well. Call this before run_hook when a verdict of the server is wanted.
  void start_server() {
    approval_server::ApprovalServerOptions options;
    options.decision = fixture_.services;
    auto started = approval_server::ApprovalServer::start(fixture_.app, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    token_ = *fixture_.services.broker->issue_session_token("s1");
    fixture_.add_live("s1");
  }

  ProbeOutcome run_hook(std::string payload, std::optional<std::uint16_t> port, std::string session = "s1") {
    const auto input = home_.path() / "payload.json";
    std::ofstream(input) << payload;
    // `env -i` empties the environment, so the script sees only the variables listed here. A
    // different session changes the id but still sends the token issued for "s1".
    std::string env = "env -i PATH=/usr/bin:/bin QUILLARBOR_SESSION_ID=" + session + " QUILLARBOR_APPROVAL_TOKEN=" + token_;
    if (port) env += " QUILLARBOR_APPROVAL_PORT=" + std::to_string(*port);
    // The outer shell is there for the redirection that puts the payload on the script's standard
    // input.
    const std::string command = env + " /bin/sh '" + script_.string() + "' < '" + input.string() + "'";
    return run_probe_child({{"/bin/sh", "-c", command}, std::nullopt, std::chrono::seconds(20)});
  }

  qz::testing::ScopedTempDir home_;
  std::filesystem::path script_;
  approval_server::testing::DecisionFixture fixture_;
  // Declared after fixture_, so it is destroyed first, while the app and services it was started
  // with still exist.
  std::unique_ptr<approval_server::ApprovalServer> server_;
  std::string token_ = "none";
};

TEST_F(GrokHookScriptTest, PassesTheServersVerdictThroughAndDeniesWithoutIt) {
  start_server();
  // Read the port now: server_ is null after the reset below.
  const std::uint16_t port = server_->port();
  // Blanks before the payload and around the tool name must not change the verdict.
  auto allowed = run_hook(R"(  {"tool_name":" read_file "})", port);
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, R"({"decision":"allow"})");

  // A denial by the server exits with 0, unlike the script's own denial, which exits with 2. The
  // two codes show who decided.
  auto foreign = run_hook(R"({"tool_name":" read_file "})", port, "other-session");
  EXPECT_EQ(foreign.exit_code, 0);
  EXPECT_THAT(foreign.out, HasSubstr(R"("decision":"deny")"));

  server_.reset();
  auto gone = run_hook(R"({"tool_name":" read_file "})", port);
  EXPECT_EQ(gone.exit_code, 2);
  EXPECT_EQ(gone.out, kDeny);
  auto no_port = run_hook(R"({"tool_name":" read_file "})", std::nullopt);
  EXPECT_EQ(no_port.exit_code, 2);
  EXPECT_EQ(no_port.out, kDeny);
}

}  // namespace
}  // namespace qz::agents::acp

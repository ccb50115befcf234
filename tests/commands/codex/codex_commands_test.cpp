// The Codex commands through their descriptor: the exact requests they send
// to a live Codex session, what they answer, and their failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "agents/app_state.hpp"
#include "commands/codex/codex_openers.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "support/fake_agent_session.hpp"
#include "support/managed_session_tables.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::subsystems {
// Declared by hand for SetUp, which binds the returned subsystem into the command table; it has to
// agree with the definition linked into the test.
ipc::Subsystem codex_subsystem();
}

namespace qz::commands {
namespace {

using ::testing::ElementsAre;

// A Codex session whose app-server is a script: every request is recorded
// ("method params") and answered by `answer`.
class ScriptedCodexSession : public testing::FakeAgentSession {
 public:
  using Answer = std::function<Result<json::Value, agents::AgentError>(const std::string&, const json::Value&)>;
  // `sent` is shared with the fixture, because the session itself is handed over to the
  // application state and the test still has to read the requests afterwards.
  ScriptedCodexSession(std::shared_ptr<std::vector<std::string>> sent, Answer answer)
      : FakeAgentSession(agents::AgentId::kCodex), sent_(std::move(sent)), answer_(std::move(answer)) {}

  // Overriding this is what makes the session accept Codex requests; a plain FakeAgentSession
  // answers them with the "Codex only" error.
  std::optional<agents::DetachedAgentTask<json::Value>> codex_rpc_detached(std::string method,
                                                                          json::Value params) override {
    return reply(sent_, answer_, std::move(method), std::move(params));
  }

 private:
  // Static, with every parameter taken by value, so the coroutine frame owns all it uses. A
  // detached task can then outlive the session without reaching back into a destroyed object.
  static agents::DetachedAgentTask<json::Value> reply(std::shared_ptr<std::vector<std::string>> sent, Answer answer,
                                                      std::string method, json::Value params) {
    // Recorded before the answer is computed, so requests that end in an error are counted too.
    sent->push_back(method + " " + json::to_string(params));
    co_return answer(method, params);
  }
  std::shared_ptr<std::vector<std::string>> sent_;
  Answer answer_;
};

class CodexCommandsTest : public ::testing::Test {
 protected:
  // Registers the shared state, the session tables and the two openers, then binds the commands.
  // The openers only write down what they were given, so no browser or editor starts during a
  // test.
  void SetUp() override {
    app.state().manage(state);
    qz::testing::manage_session_tables(app.state(), state);
    app.state().manage(std::make_shared<CodexOpeners>(
        [this](std::string_view url) { opened.emplace_back(url); },
        [this](const std::filesystem::path& path) -> Result<void, std::string> {
          // The path is noted before the outcome is chosen, so a failed attempt still appears in
          // `opened`.
          opened.push_back(path.string());
          if (opener_fails) return fail(std::string("no handler for .toml"));
          return {};
        }));
    command_testing::bind_subsystem(table, subsystems::codex_subsystem());
  }

  void add_session(std::string id, std::unique_ptr<agents::AgentSession> session) {
    // No command is running while a test adds sessions, so the lock must be free; a failed
    // try_lock means something still holds it. It is released when this helper returns, before any
    // command needs it.
    auto live = state->live_agents.try_lock();
    ASSERT_TRUE(live.has_value());
    (*live)->insert_or_assign(std::move(id), std::move(session));
  }
  void add_codex(ScriptedCodexSession::Answer answer) {
    // The id is fixed, so the tests address this session as `s1`, and adding another one would
    // replace it.
    add_session("s1", std::make_unique<ScriptedCodexSession>(sent, std::move(answer)));
  }

  // The answer as JSON text, or "error: <text>".
  std::string run(std::string_view name, std::string_view args) {
    auto outcome = command_testing::run_command(table, app, name, args);
    // Errors that are JSON strings are shown without quotes so that tests can compare plain text;
    // any other error value is written out as JSON.
    if (!outcome) return "error: " + (outcome.error().as_string() ? *outcome.error().as_string() : json::to_string(outcome.error()));
    return json::to_string(*outcome);
  }

  shell::ApplicationHandle app;
  // Kept as a shared_ptr because SetUp hands the same object to `app` while the tests go on adding
  // sessions to it.
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  ipc::CommandTable table;
  std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  // URLs and file paths land in the same list, in the order in which they were opened.
  std::vector<std::string> opened;
  bool opener_fails = false;
};

// Answers every request with null, for tests that look only at what was sent.
Result<json::Value, agents::AgentError> echo_null(const std::string&, const json::Value&) { return json::Value(); }

// The session id picks the session and is not forwarded: each request goes out with an empty
// params object. The answer comes back unchanged, whether it is an object or null.
TEST_F(CodexCommandsTest, AccountFamilySendsEmptyParamsAndPassesTheResultOn) {
  add_codex([](const std::string& method, const json::Value&) -> Result<json::Value, agents::AgentError> {
    if (method == "account/read") return json::Value(json::Object{{"account", json::Object{{"type", "chatgpt"}}}});
    return json::Value();
  });
  EXPECT_EQ(run("codex_account", R"({"sessionId":"s1"})"), R"({"account":{"type":"chatgpt"}})");
  EXPECT_EQ(run("codex_logout", R"({"sessionId":"s1"})"), "null");
  EXPECT_EQ(run("codex_reload_mcp", R"({"sessionId":"s1"})"), "null");
  EXPECT_THAT(*sent, ElementsAre("account/read {}", "account/logout {}", "config/mcpServer/reload {}"));
}

// Failures from three levels: the session's own refusal, an id with no session, and sessions of
// other agents that have no Codex requests at all.
TEST_F(CodexCommandsTest, FailuresKeepTheirTexts) {
  add_codex([](const std::string& method, const json::Value&) -> Result<json::Value, agents::AgentError> {
    return fail(agents::AgentError::unsupported(
        agents::AgentId::kCodex, "codex method `" + method + "` not supported by this CLI version"));
  });
  add_session("claude", std::make_unique<testing::FakeAgentSession>(agents::AgentId::kClaudeCode));
  add_session("grok", std::make_unique<testing::FakeAgentSession>(agents::AgentId::kGrok));
  EXPECT_EQ(run("codex_reload_mcp", R"({"sessionId":"s1"})"),
            "error: Capability not supported by Codex: codex method `config/mcpServer/reload` not supported by this "
            "CLI version");
  EXPECT_EQ(run("codex_account", R"({"sessionId":"nobody"})"), "error: Session not found: nobody");
  EXPECT_EQ(run("codex_account", R"({"sessionId":"claude"})"),
            "error: Capability not supported by ClaudeCode: codex_rpc (default impl \xE2\x80\x94 Codex only)");
  EXPECT_EQ(run("codex_account", R"({"sessionId":"grok"})"),
            "error: Capability not supported by Grok: codex_rpc (default impl \xE2\x80\x94 Codex only)");
  // Only the `s1` call reached the scripted session; the other three failed without sending it
  // anything.
  EXPECT_EQ(sent->size(), 1u);
}

// Only https, or http to this machine, is handed to the opener.
TEST_F(CodexCommandsTest, LoginSendsItsParamsAndOpensOnlySafeUrls) {
  // The session captures this by reference, so each case changes the next answer without adding a
  // new session.
  std::string next_result;
  add_codex([&](const std::string&, const json::Value&) -> Result<json::Value, agents::AgentError> {
    return *json::parse(next_result);
  });
  // Pairs a login answer with the URL expected to open, or nullptr for none. The first case shows
  // `authUrl` winning over `verificationUrl`, the second the fallback when `authUrl` is null. The
  // `j` delimiter on the script URL is needed because its text contains `)"`, which would end an
  // ordinary raw string early.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"authUrl":"https://auth.example/x","verificationUrl":"https://v.example"})", "https://auth.example/x"},
      {R"({"authUrl":null,"verificationUrl":"http://127.0.0.1:1455/cb"})", "http://127.0.0.1:1455/cb"},
      {R"({"authUrl":"http://evil.example/"})", nullptr},
      {R"({"authUrl":"file:///etc/passwd"})", nullptr},
      {R"j({"authUrl":"javascript:alert(1)"})j", nullptr},
      {R"({"type":"apiKey"})", nullptr},
  };
  for (const auto& [result, url] : cases) {
    SCOPED_TRACE(result);
    next_result = result;
    opened.clear();
    // The caller gets the full answer in every case, so a URL that is not opened is still returned
    // and causes no error.
    EXPECT_EQ(run("codex_login", R"({"sessionId":"s1"})"), json::to_string(*json::parse(result)));
    if (url != nullptr) {
      EXPECT_THAT(opened, ElementsAre(url));
    } else {
      // `opened` was cleared for this case, so an empty list cannot be hiding a URL left by an
      // earlier one.
      EXPECT_TRUE(opened.empty());
    }
  }
  next_result = "{}";
  (void)run("codex_login", R"({"sessionId":"s1","loginType":null})");
  (void)run("codex_login", R"({"sessionId":"s1","loginType":{"type":"apiKey","apiKey":"k"}})");
  (void)run("codex_login", R"({"sessionId":"s1","loginType":"chatgpt"})");
  // The first loop call gave no `loginType`, so this shows the default, which is the same as for
  // an explicit null.
  EXPECT_EQ(sent->front(), R"(account/login/start {"type":"chatgpt"})");
  // Six loop cases plus three calls make nine requests, so the last three are those with null, an
  // object and a bare string. The object and the string go through exactly as given, without a
  // check of their shape.
  EXPECT_THAT(std::vector<std::string>(sent->end() - 3, sent->end()),
              ElementsAre(R"(account/login/start {"type":"chatgpt"})",
                          R"(account/login/start {"type":"apiKey","apiKey":"k"})", R"(account/login/start "chatgpt")"));
}

// Requests are compared as text, so key order matters too. A null `value` is sent as null rather
// than dropped, whereas `expectedVersion` is left out both when absent and when empty; only "v7"
// is passed on. An empty `keyPath` and an unknown merge strategy are forwarded as they are.
TEST_F(CodexCommandsTest, ConfigReadAndWriteSendExactParams) {
  add_codex(echo_null);
  (void)run("codex_read_config", R"({"sessionId":"s1","includeLayers":false})");
  (void)run("codex_write_config_value", R"({"sessionId":"s1","keyPath":"model","value":null,"mergeStrategy":"replace"})");
  (void)run("codex_write_config_value",
            R"({"sessionId":"s1","keyPath":"","value":{"a":1},"mergeStrategy":"upsert","expectedVersion":""})");
  (void)run("codex_write_config_value",
            R"({"sessionId":"s1","keyPath":"k","value":2,"mergeStrategy":"x","expectedVersion":"v7"})");
  EXPECT_THAT(*sent,
              ElementsAre(R"(config/read {"includeLayers":false})",
                          R"(config/value/write {"keyPath":"model","mergeStrategy":"replace","value":null})",
                          R"(config/value/write {"keyPath":"","mergeStrategy":"upsert","value":{"a":1}})",
                          R"(config/value/write {"keyPath":"k","mergeStrategy":"x","value":2,"expectedVersion":"v7"})"));
  // `includeLayers` has no default: leaving it out is an error. Only the prefix is checked, so the
  // wording stays free to change.
  EXPECT_THAT(run("codex_read_config", R"({"sessionId":"s1"})"), ::testing::StartsWith("error: "));
}

// The pages run from the first to p2 and p3, and p3 points back to p2. Following that cursor again
// would loop forever, so the command stops after three requests, yet it keeps the `c` entry that
// came with the repeated cursor.
TEST_F(CodexCommandsTest, McpStatusFollowsCursorsUntilTheyEndOrRepeat) {
  add_codex([](const std::string&, const json::Value& params) -> Result<json::Value, agents::AgentError> {
    const json::Value* cursor = params.find("cursor");
    if (cursor == nullptr) return *json::parse(R"({"data":[{"name":"a"},{"name":"b"}],"nextCursor":"p2"})");
    // This page has no `data` at all: it adds nothing to the list, but its cursor is still
    // followed.
    if (*cursor->as_string() == "p2") return *json::parse(R"({"nextCursor":"p3"})");
    if (*cursor->as_string() == "p3") return *json::parse(R"({"data":[{"name":"c"}],"nextCursor":"p2"})");
    return json::Value();
  });
  // The pages are merged into a single `data` array, and no `nextCursor` is passed on to the
  // caller.
  EXPECT_EQ(run("codex_list_mcp_status", R"({"sessionId":"s1"})"), R"({"data":[{"name":"a"},{"name":"b"},{"name":"c"}]})");
  EXPECT_THAT(*sent, ElementsAre(R"(mcpServerStatus/list {"detail":"full"})",
                                 R"(mcpServerStatus/list {"detail":"full","cursor":"p2"})",
                                 R"(mcpServerStatus/list {"detail":"full","cursor":"p3"})"));
}

// The first page has already delivered `a` when the second fails. The caller gets the error alone,
// so a partial list cannot be mistaken for the full one.
TEST_F(CodexCommandsTest, McpStatusFailsWholeOnAFailedPage) {
  add_codex([](const std::string&, const json::Value& params) -> Result<json::Value, agents::AgentError> {
    if (params.find("cursor") == nullptr) return *json::parse(R"({"data":[{"name":"a"}],"nextCursor":"p2"})");
    return fail(agents::AgentError::send_failed("rpc error -32000: boom"));
  });
  EXPECT_EQ(run("codex_list_mcp_status", R"({"sessionId":"s1"})"), "error: Send failed: rpc error -32000: boom");
}

TEST(CodexOpenConfigTest, CreatesTheHeaderOnceAndOpensTheFile) {
  testing::ScopedTempDir dir;
  // Neither `nested` nor `.codex` exists yet, so the call has to create both levels.
  const auto home = dir.path() / "nested" / ".codex";
  std::vector<std::string> opened;
  bool fails = false;
  // `fails` is captured by reference, so flipping it later changes the outcome of the same opener.
  const CodexPathOpener opener = [&](const std::filesystem::path& path) -> Result<void, std::string> {
    opened.push_back(path.string());
    if (fails) return fail(std::string("no handler"));
    return {};
  };
  auto first = codex_open_config_toml(home, opener);
  ASSERT_TRUE(first.has_value());
  // Success carries a JSON null, the whole answer of this command.
  EXPECT_TRUE(first->is_null());
  EXPECT_EQ(testing::read_text_file(home / "config.toml"), "# Codex configuration\n");
  // The content is replaced by the user's own text, so a second call that wrote the header again
  // would be noticed below.
  testing::write_text_file(home / "config.toml", "model = \"x\"\n");
  fails = true;
  auto second = codex_open_config_toml(home, opener);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Failed to open config.toml: no handler");
  // The existing file is left alone, even on a call that ends in an error.
  EXPECT_EQ(testing::read_text_file(home / "config.toml"), "model = \"x\"\n");
  EXPECT_THAT(opened, ElementsAre((home / "config.toml").string(), (home / "config.toml").string()));

  // A regular file stands where a parent directory is needed, so creating `.codex` beneath it must
  // fail. The rest of the message comes from the system, hence the comparison by prefix.
  testing::write_text_file(dir.path() / "blocker", "");
  auto blocked = codex_open_config_toml(dir.path() / "blocker" / ".codex", opener);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_THAT(blocked.error(), ::testing::StartsWith("Failed to create " + (dir.path() / "blocker" / ".codex").string() + ": "));
}

}  // namespace
}  // namespace qz::commands

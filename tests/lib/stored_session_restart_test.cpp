// A stored session that the running core has not loaded: the session talked
// to the stand-in Claude CLI under a first core, which was stopped; a second
// core on the same data folder closes it, or reopens it under its own id,
// through its bridge.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "storage/connection.hpp"
#include "support/command_output.hpp"

namespace qz::lib::stored_session_restart_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

// What the stand-in CLI names its conversation in its first answer.
constexpr const char* kConversation = "9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a";

class StoredSessionRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = sandbox_.root() / "home";
    const fs::path tools = sandbox_.root() / "tools";
    fs::create_directories(tools);
    const char* source = std::getenv("QZ_SOURCE_DIR");
    fs::create_symlink(fs::path(source != nullptr ? source : ".") / "tests/fakes/fake_claude_stream.sh",
                       tools / "claude");
    lib::testing::write_text_file(home / ".gitconfig",
                                  "[user]\n\tname = Close Test\n\temail = close@example.invalid\n[init]\n\t"
                                  "defaultBranch = main\n");
    repo_ = sandbox_.root() / "repo";
    ASSERT_EQ(qz::testing::command_output("export HOME='" + home.string() + "'; git init -q '" + repo_.string() +
                                          "' && cd '" + repo_.string() +
                                          "' && echo '# Close' > README.md && git add README.md && "
                                          "git commit -qm initial && echo ok"),
              "ok\n");
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    sandbox_.set_env("FAKE_CLAUDE_RECORD", (sandbox_.root() / "record").string());
    sandbox_.close_proxies();
  }

  static qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command,
                                     const std::string& body) {
    return AppProcess::invoke(bridge, command, body, 60);
  }

  // The row's conversation id and status, as "id|status" ("NULL" for none).
  std::string stored(const std::string& session) {
    auto connection = storage::Connection::open(sandbox_.database().string());
    if (!connection.has_value()) return "unopened";
    auto read = connection->query_value<std::string>(
        "SELECT COALESCE(cli_session_id, 'NULL') || '|' || status FROM sessions WHERE id = ?1", session);
    return read.has_value() && *read ? **read : "no row";
  }

  // One text of a query's first column ("none" for no row).
  std::string text(const std::string& sql) {
    auto connection = storage::Connection::open(sandbox_.database().string());
    if (!connection.has_value()) return "unopened";
    auto read = connection->query_value<std::string>(sql);
    return read.has_value() && *read ? **read : "none";
  }

  // What the user's stored session is: its row's columns and its messages.
  std::string stored_session(const std::string& session) {
    return text("SELECT name || '|' || status || '|' || created_at || '|' || COALESCE(cli_session_id, 'NULL') || '|' || "
                "COALESCE(closed_at, 'NULL') || '|' || isolation || '|' || COALESCE(worktree_path, 'NULL') || '|' || "
                "COALESCE(branch, 'NULL') || '|' || is_pinned || '|' || COALESCE(goal_summary, 'NULL') || '|' || "
                "had_activity || '|' || (SELECT COUNT(*) FROM session_messages m WHERE m.session_id = sessions.id) "
                "FROM sessions WHERE id = '" + session + "'");
  }

  // The session `create_body` creates, once a first prompt to it has been
  // sent and the stand-in's conversation id stored (the row takes it when
  // the CLI's first answer arrives; the limit only ends a hang); nothing when
  // the create or the prompt fails.
  std::optional<json::Value> start_conversation(const AppProcess::Bridge& bridge, const std::string& create_body) {
    auto created = call(bridge, "create_session", create_body);
    auto parsed = json::parse(created.body);
    if (created.status != 200 || !parsed.has_value() || parsed->find("id") == nullptr) {
      ADD_FAILURE() << created.body;
      return std::nullopt;
    }
    const std::string session = *parsed->find("id")->as_string();
    auto sent = call(bridge, "send_message",
                     R"({"sessionId":")" + session + R"(","prompt":"Say hello.","skipContextEnrichment":true})");
    if (sent.status != 200) {
      ADD_FAILURE() << sent.body;
      return std::nullopt;
    }
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stored(session).starts_with(std::string(kConversation) + "|") && std::chrono::steady_clock::now() < hang) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::move(*parsed);
  }

  AppSandbox sandbox_;
  fs::path repo_;
};

// A restart empties the registry of conversation ids; the close must not
// write that emptiness over the stored id, or the conversation can never be
// resumed.
TEST_F(StoredSessionRestartTest, CloseAfterARestartKeepsTheStoredConversation) {
  std::string session;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto parsed = start_conversation(
        *bridge, R"({"projectPath":")" + repo_.string() + R"(","agentId":"claude_code","isolation":"shared"})");
    ASSERT_TRUE(parsed.has_value());
    session = *parsed->find("id")->as_string();
    const std::string id_body = R"({"sessionId":")" + session + R"("})";
    ASSERT_EQ(call(*bridge, "get_durable_cli_session_id", id_body).body, std::string("\"") + kConversation + "\"");
    first.send_signal(SIGTERM);
    ASSERT_EQ(first.wait(std::chrono::seconds(30)), 0) << first.stderr_text();
  }
  ASSERT_TRUE(stored(session).starts_with(std::string(kConversation) + "|")) << stored(session);

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto closed = call(*bridge, "close_session", R"({"sessionId":")" + session + R"("})");
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(stored(session), std::string(kConversation) + "|closed");
  EXPECT_EQ(call(*bridge, "get_durable_cli_session_id", R"({"sessionId":")" + session + R"("})").body,
            std::string("\"") + kConversation + "\"");
  second.send_signal(SIGTERM);
  EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.stderr_text();
}

// Reopened under its own id after a restart, a session whose agent cannot
// start is left as it was stored: its row, its messages and its checkout.
// The start wrote its row over the stored one; taking the start back must
// not delete the user's session.
TEST_F(StoredSessionRestartTest, AFailedReopenUnderItsOwnIdKeepsTheStoredSession) {
  std::string session;
  std::string worktree;
  std::string branch;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto parsed = start_conversation(
        *bridge, R"({"projectPath":")" + repo_.string() + R"(","name":"Kept","isolation":"worktree"})");
    ASSERT_TRUE(parsed.has_value());
    session = *parsed->find("id")->as_string();
    worktree = *parsed->find("worktree_path")->as_string();
    branch = *parsed->find("branch")->as_string();
    auto saved = call(*bridge, "save_session_messages",
                      R"({"sessionId":")" + session + R"(","messages":[{"id":"m1","role":"user","content":"Say hello.",)" +
                          R"("timestamp":"2026-12-29T10:00:00.000Z","thinkingContent":null,"sortOrder":0,)" +
                          R"("multiAgentDelegations":0,"deliverables":null}]})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_EQ(call(*bridge, "set_session_pinned", R"({"sessionId":")" + session + R"(","isPinned":true})").status, 200);
    ASSERT_EQ(call(*bridge, "close_session", R"({"sessionId":")" + session + R"("})").status, 200);
    first.send_signal(SIGTERM);
    ASSERT_EQ(first.wait(std::chrono::seconds(30)), 0) << first.stderr_text();
  }
  const std::string before = stored_session(session);
  ASSERT_NE(before, "none");
  ASSERT_TRUE(before.ends_with("|1")) << before;

  // The CLI cannot be executed any more, so the reopened agent does not start.
  const fs::path cli = sandbox_.root() / "tools" / "claude";
  fs::remove(cli);
  std::ofstream(cli) << "#!/nonexistent/interpreter\n";
  fs::permissions(cli, fs::perms::owner_all);
  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto reopened = call(*bridge, "create_session",
                       R"({"projectPath":")" + repo_.string() + R"(","name":"Kept","isolation":"worktree",)" +
                           R"("requestedSessionId":")" + session + R"(","resumeCliSessionId":")" + kConversation +
                           R"(","resumeWorktreePath":")" + worktree + R"(","resumeBranch":")" + branch + R"("})");
  EXPECT_EQ(reopened.status, 422) << reopened.body;
  EXPECT_NE(reopened.body.find("Spawn failed"), std::string::npos) << reopened.body;
  EXPECT_EQ(stored_session(session), before);
  EXPECT_TRUE(fs::exists(worktree));
  second.send_signal(SIGTERM);
  EXPECT_EQ(second.wait(std::chrono::seconds(30)), 0) << second.stderr_text();
}

}  // namespace
}  // namespace qz::lib::stored_session_restart_test

// A Claude session's calls of the application's own project-context tools,
// through the real core: the session got its tool server from the running
// bridge, so its hook call for either tool name is approved at once, without
// a question put to the user.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "support/command_output.hpp"
#include "support/process_wait.hpp"
#include "support/text_file.hpp"

namespace qz::lib::internal_tool_approval_bridge_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

constexpr auto kWait = std::chrono::seconds(60);

// The variables of the stand-in CLI's environment (written NUL-separated,
// whole, once it started).
std::map<std::string, std::string> read_environment(const fs::path& file) {
  std::map<std::string, std::string> variables;
  const std::string text = qz::testing::read_text_file(file);
  for (std::size_t start = 0; start < text.size();) {
    // Without a closing NUL `find` gives npos, and the cap at the text's size keeps the last
    // entry. For "A=1\0B=2" (7 bytes) the entries are 0 to 3 and 4 to 7; `start` then becomes 8
    // and the loop ends.
    const std::size_t end = std::min(text.find('\0', start), text.size());
    const std::string entry = text.substr(start, end - start);
    // Splits at the first equals sign only, so "X=a=b" gives X the value "a=b". An entry without
    // one is skipped.
    if (const auto equals = entry.find('='); equals != std::string::npos) {
      variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    start = end + 1;
  }
  return variables;
}

// The body of the approval server's answer to one hook call; empty when none
// came within 30 seconds (a question put to the user keeps the hook waiting
// for minutes: the limit only ends that hang).
std::string hook_reply(std::uint16_t port, const std::string& token, const std::string& body) {
  const qz::testing::TestFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  // `Connection: close` matters to the read loop below, which takes the end of the stream as the
  // end of the answer and does not look at a length.
  const std::string request = "POST /tool-approval HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n"
                              "Authorization: Bearer " + token + "\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // With MSG_NOSIGNAL a connection closed by the peer gives an error here instead of a SIGPIPE
  // that would end the test program. A partial send also counts as failure.
  if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return {};
  }
  std::string answer;
  // One deadline covers all reads, so an answer that trickles in cannot extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{.fd = socket.get(), .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  // Only the body is returned, from 4 bytes past the start of the blank line's separator. The
  // status line is dropped, and an answer cut off within its headers counts as none.
  const auto head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

class InternalToolApprovalBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = sandbox_.root() / "home";
    const fs::path tools = sandbox_.root() / "tools";
    fs::create_directories(tools);
    // The record folder must exist before `agent_environment` sets its watch on it.
    fs::create_directories(record());
    fs::create_directories(sandbox_.data_dir());
    const char* source = std::getenv("QZ_SOURCE_DIR");
    fs::create_symlink(fs::path(source != nullptr ? source : ".") / "tests/fakes/fake_claude_stream.sh",
                       tools / "claude");
    lib::testing::write_text_file(home / ".gitconfig",
                                  "[user]\n\tname = Tool Test\n\temail = tool@example.invalid\n[init]\n\t"
                                  "defaultBranch = main\n");
    lib::testing::write_text_file(sandbox_.data_dir() / "settings.json", R"({"projectContext":{"enabled":true}})");
    repo_ = sandbox_.root() / "repo";
    // The steps are chained and quiet, so the output is exactly "ok" only if each one worked. HOME
    // is exported for this shell so that git takes the commit's identity from the file written
    // above.
    ASSERT_EQ(qz::testing::command_output("export HOME='" + home.string() + "'; git init -q '" + repo_.string() +
                                          "' && cd '" + repo_.string() +
                                          "' && echo 'fn main() {}' > main.rs && git add main.rs && "
                                          "git commit -qm initial && echo ok"),
              "ok\n");
    // The tools folder stands first, ahead of any `claude` in the system folders.
    sandbox_.set_env("PATH", tools.string() + ":/usr/bin:/bin");
    sandbox_.set_env("FAKE_CLAUDE_RECORD", record().string());
    sandbox_.set_env("FAKE_CLAUDE_SKIP_TITLE_HOOK", "1");
    sandbox_.close_proxies();
  }

  [[nodiscard]] fs::path record() const { return sandbox_.root() / "record"; }

  // The stand-in CLI's environment once it names `session`; empty on a hang.
  std::map<std::string, std::string> agent_environment(const std::string& session) {
    // The watch is set before the first look at the file. In the other order, a file written
    // between the look and the watch would go unnoticed until the deadline.
    qz::testing::FolderWatch watch(record());
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      if (fs::exists(record() / "env")) {
        auto variables = read_environment(record() / "env");
        // An environment naming another session, or none, is passed over and the wait goes on.
        if (variables["QUILLARBOR_SESSION_ID"] == session) return variables;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd ready{.fd = watch.fd(), .events = POLLIN, .revents = 0};
      (void)::poll(&ready, 1, static_cast<int>(left.count()));
      // Events left unread would make the next poll return at once and turn the wait into a busy
      // loop.
      watch.drain();
    }
  }

  AppSandbox sandbox_;
  fs::path repo_;
};

TEST_F(InternalToolApprovalBridgeTest, TheSessionsOwnContextToolsAreApprovedWithoutAQuestion) {
  AppProcess core(sandbox_, {});
  auto bridge = core.wait_for_bridge();
  ASSERT_TRUE(bridge);
  std::string project;
  json::write_escaped_string(project, repo_.string());
  auto created = AppProcess::invoke(*bridge, "create_session",
                                    R"({"projectPath":)" + project + R"(,"agentId":"claude_code","isolation":"shared"})",
                                    60);
  ASSERT_EQ(created.status, 200) << created.body;
  auto parsed = json::parse(created.body);
  ASSERT_TRUE(parsed.has_value() && parsed->find("id") != nullptr) << created.body;
  const std::string session = *parsed->find("id")->as_string();

  auto environment = agent_environment(session);
  // After a hang the map is empty and the lookup yields an empty string; stopping here keeps
  // `std::stoi` from throwing on it.
  ASSERT_FALSE(environment["QUILLARBOR_APPROVAL_PORT"].empty());
  const auto approval_port = static_cast<std::uint16_t>(std::stoi(environment["QUILLARBOR_APPROVAL_PORT"]));
  const std::string token = environment["QUILLARBOR_APPROVAL_TOKEN"];

  // The tool is tried under its prefixed name and under a bare one, each over a connection of its
  // own.
  for (const std::string tool : {"mcp__quillarbor_project_context__quillarbor_project_context_query",
                                 "quillarbor_project_context_report"}) {
    SCOPED_TRACE(tool);
    const std::string body = R"({"tool_name":")" + tool + R"(","tool_input":{}})";
    // A failed or timed-out call returns an empty string, which fails this comparison too.
    EXPECT_EQ(hook_reply(approval_port, token, body),
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})");
  }
  // The core must also end in order: exit code 0 within 30 seconds of SIGTERM, with its stderr
  // shown if not.
  core.send_signal(SIGTERM);
  EXPECT_EQ(core.wait(std::chrono::seconds(30)), 0) << core.stderr_text();
}

}  // namespace
}  // namespace qz::lib::internal_tool_approval_bridge_test

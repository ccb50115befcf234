#include "agents/claude_code/process/hook_scripts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "agents/claude_code/process/title_hook.hpp"
#include "fakes/fake_approval_server.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::claude_code {
namespace hook_scripts_test {

using ::testing::HasSubstr;
using ::testing::Not;
using qz::testing::FakeApprovalServer;
using qz::testing::IsOk;

constexpr const char* kToken = "tok-5f2e9a71c3b84d06a1e2f3c4d5e6f708";
constexpr const char* kSession = "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f";

// Whether any process's command line holds `needle`.
bool some_cmdline_contains(const std::string& needle) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = qz::testing::read_text_file(entry.path() / "cmdline");
    if (cmdline.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Runs a script under dash with `payload` on stdin; its standard output. The
// variables travel in the environment, so no command line holds the token.
std::string run_under_dash(const std::filesystem::path& script, const std::string& payload,
                           const std::filesystem::path& home, std::optional<std::uint16_t> port,
                           std::optional<std::string> managed = std::nullopt) {
  const auto input = home / "payload.json";
  qz::testing::write_text_file(input, payload);
  qz::testing::ScopedEnv home_env("HOME", home.string());
  qz::testing::ScopedEnv session("QUILLARBOR_SESSION_ID", kSession);
  qz::testing::ScopedEnv token("QUILLARBOR_APPROVAL_TOKEN", kToken);
  qz::testing::ScopedEnv port_env("QUILLARBOR_APPROVAL_PORT",
                                  port ? std::optional(std::to_string(*port)) : std::nullopt);
  qz::testing::ScopedEnv managed_env("QUILLARBOR_MANAGED_ORCHESTRATION", std::move(managed));
  const std::string command = "dash '" + script.string() + "' < '" + input.string() + "'";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << "the hook always exits 0";
  return output;
}

class ApprovalHookScript : public ::testing::Test {
 protected:
  void SetUp() override {
    auto written = write_approval_hook_script_in(home_.path() / ".quillarbor");
    ASSERT_THAT(written, IsOk());
    script_ = *written;
  }
  // The script with a one-second curl limit, for the time-out case.
  std::filesystem::path quick_script() {
    auto text = qz::testing::read_text_file(script_);
    const auto at = text.find("--max-time 320");
    text.replace(at, 14, "--max-time 1");
    auto quick = home_.path() / "quick-hook.sh";
    qz::testing::write_text_file(quick, text);
    return quick;
  }

  qz::testing::ScopedTempDir home_;
  std::filesystem::path script_;
};

TEST_F(ApprovalHookScript, InjectsTheSessionAndRelaysTheDecisionWithTheTokenOnlyInAHeader) {
  const std::string decision =
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})";
  FakeApprovalServer server(200, decision);
  // curl is waiting for the answer then: its command line is there to read.
  std::atomic<bool> token_on_a_command_line{false};
  server.on_request([&] { token_on_a_command_line = some_cmdline_contains(kToken); });
  const auto output = run_under_dash(script_, R"(  {"tool_name":"Bash","tool_input":{"command":"ls"}})",
                                     home_.path(), server.port());

  EXPECT_EQ(output, decision);
  EXPECT_EQ(server.body(), std::string(R"(  {"brindle_session_id":")") + kSession +
                               R"(","tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_THAT(server.head(), HasSubstr("POST /tool-approval HTTP/1.1"));
  EXPECT_THAT(server.head(), HasSubstr(std::string("Authorization: Bearer ") + kToken));
  EXPECT_FALSE(token_on_a_command_line.load());
  const auto log = qz::testing::read_text_file(home_.path() / ".quillarbor" / "approval-hook.log");
  EXPECT_THAT(log, HasSubstr(std::string("tool=Bash session=") + kSession + " branch=forward resp={"));
}

TEST_F(ApprovalHookScript, PayloadsWithoutABraceOrNotJsonStillReachTheServer) {
  FakeApprovalServer plain(200, "{}");
  run_under_dash(script_, "no braces here", home_.path(), plain.port());
  EXPECT_EQ(plain.body(), "no braces here");

  FakeApprovalServer broken(200, "{}");
  run_under_dash(script_, "{not json", home_.path(), broken.port());
  EXPECT_EQ(broken.body(), std::string("{\"brindle_session_id\":\"") + kSession + "\",not json");
  const auto log = qz::testing::read_text_file(home_.path() / ".quillarbor" / "approval-hook.log");
  EXPECT_THAT(log, HasSubstr("tool=? session="));
}

TEST_F(ApprovalHookScript, DeniesWhenTheServerCannotAnswer) {
  struct Case {
    const char* name;
    int status;
    bool silent;
    bool quick;
  };
  for (const Case& c : {Case{"error status", 503, false, false}, Case{"time-out", 200, true, true}}) {
    SCOPED_TRACE(c.name);
    FakeApprovalServer server(c.status, R"({"ok":true})", c.silent);
    const auto script = c.quick ? quick_script() : script_;
    EXPECT_EQ(run_under_dash(script, R"({"tool_name":"Bash"})", home_.path(), server.port()), kApprovalDenyReply);
  }
  // A port that was bound and closed again: nothing listens there.
  std::uint16_t closed_port = 0;
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closed_port = ntohs(address.sin_port);
    ::close(probe);
  }
  SCOPED_TRACE("refused");
  EXPECT_EQ(run_under_dash(script_, R"({"tool_name":"Bash"})", home_.path(), closed_port), kApprovalDenyReply);
  EXPECT_EQ(run_under_dash(script_, R"({"tool_name":"Bash"})", home_.path(), std::nullopt), kApprovalDenyReply);
  const auto log = qz::testing::read_text_file(home_.path() / ".quillarbor" / "approval-hook.log");
  EXPECT_THAT(log, HasSubstr("tool=Bash session="));
  EXPECT_THAT(log, HasSubstr(" branch=request-fail "));
}

TEST_F(ApprovalHookScript, ManagedSessionsLeaveNoLogAndTheLogRollsOverPastItsLimit) {
  FakeApprovalServer managed(200, "{}");
  run_under_dash(script_, "{}", home_.path(), managed.port(), "1");
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".quillarbor" / "approval-hook.log"));

  const auto log = home_.path() / ".quillarbor" / "approval-hook.log";
  qz::testing::write_text_file(log, std::string(2'000'001, 'x'));
  FakeApprovalServer server(200, "{}");
  run_under_dash(script_, "{}", home_.path(), server.port());
  EXPECT_EQ(std::filesystem::file_size(log.string() + ".1"), 2'000'001U);
  EXPECT_THAT(qz::testing::read_text_file(log), HasSubstr("branch=forward"));
}

TEST(HookScriptFiles, ArePrivateShellScriptsAndTheCommandQuotesThePath) {
  qz::testing::ScopedTempDir home;
  const auto dir = home.path() / "it's here" / ".quillarbor";
  auto approval = write_approval_hook_script_in(dir);
  auto title = write_title_hook_script_in(dir, "/opt/q'z/quillarbor");
  ASSERT_THAT(approval, IsOk());
  ASSERT_THAT(title, IsOk());
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  const auto approval_text = qz::testing::read_text_file(*approval);
  EXPECT_TRUE(approval_text.starts_with(
      "#!/bin/sh\n# Quillarbor tool approval hook - DO NOT EDIT (auto-generated, v2)\n"));
  EXPECT_THAT(approval_text, HasSubstr("--max-time 320"));
  EXPECT_THAT(approval_text, Not(HasSubstr("__CURL_MAX_TIME__")));
  const auto title_text = qz::testing::read_text_file(*title);
  EXPECT_TRUE(title_text.starts_with("#!/bin/sh\n# Quillarbor session title hook - DO NOT EDIT (auto-generated)\n"));
  EXPECT_THAT(title_text, HasSubstr("exec '/opt/q'\\''z/quillarbor' --quillarbor-title-hook-v1\n"));
  EXPECT_EQ(hook_command(*approval), "/bin/sh '" + (home.path() / "it'\\''s here/.quillarbor/approval-hook.sh").string() + "'");
}

TEST(SessionSettings, AreExactCompactJson) {
  EXPECT_EQ(build_session_settings(std::nullopt), R"({"alwaysThinkingEnabled":true,"showThinkingSummaries":true})");
  EXPECT_EQ(build_session_settings(HookCommands{"/bin/sh '/h/.quillarbor/approval-hook.sh'", "/bin/sh 't \"q\"'"}),
            R"({"alwaysThinkingEnabled":true,"showThinkingSummaries":true,"hooks":{"PreToolUse":[{"matcher":".*",)"
            R"("hooks":[{"type":"command","command":"/bin/sh '/h/.quillarbor/approval-hook.sh'","timeout":360}]}],)"
            R"("UserPromptSubmit":[{"matcher":".*","hooks":[{"type":"command","command":"/bin/sh 't \"q\"'",)"
            R"("timeout":10}]}]}})");
}

// Catches other entries or members removed, or the member order of the
// emptied objects left other than with the last member moved into the gap.
TEST(LegacyHookEntries, OnlyOurFirstHookCommandsAreRemoved) {
  const std::string legacy = R"({"matcher":".*","hooks":[{"type":"command","command":"sh ~/.quillarbor/approval-hook.sh"}]})";
  const std::string other = R"({"matcher":"Bash","hooks":[{"type":"command","command":"lint"}]})";
  const std::string second = R"({"matcher":"x","hooks":[{"command":"a"},{"command":"~/.brindlemoor/approval-hook.sh"}]})";
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;  // nothing: the file is left as it was
  };
  const Case cases[] = {
      {"legacy and other", R"({"hooks":{"PreToolUse":[)" + legacy + "," + other + R"(],"Stop":[]},"x":1})",
       "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
       "          {\n            \"type\": \"command\",\n            \"command\": \"lint\"\n          }\n        ]\n"
       "      }\n    ],\n    \"Stop\": []\n  },\n  \"x\": 1\n}"},
      {"only legacy", R"({"a":1,"hooks":{"PreToolUse":[)" + legacy + R"(]}})", "{\n  \"a\": 1\n}"},
      {"legacy among other hook kinds", R"({"hooks":{"PreToolUse":[)" + legacy + R"(],"Stop":[1]}})",
       "{\n  \"hooks\": {\n    \"Stop\": [\n      1\n    ]\n  }\n}"},
      // An emptied member's place goes to the last member of its object.
      {"last hook kind moves up", R"({"hooks":{"PreToolUse":[)" + legacy + R"(],"Stop":1,"Notification":2}})",
       "{\n  \"hooks\": {\n    \"Notification\": 2,\n    \"Stop\": 1\n  }\n}"},
      {"last document member moves up", R"({"a":1,"hooks":{"PreToolUse":[)" + legacy + R"(]},"b":2,"c":3})",
       "{\n  \"a\": 1,\n  \"c\": 3,\n  \"b\": 2\n}"},
      {"legacy command second", R"({"hooks":{"PreToolUse":[)" + second + "]}}", std::nullopt},
      {"not an array", R"({"hooks":{"PreToolUse":{}}})", std::nullopt},
      {"not json", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::ScopedTempDir cwd;
    const auto file = cwd.path() / ".claude" / "settings.local.json";
    qz::testing::write_text_file(file, c.input);
    remove_legacy_hook_entries(cwd.path());
    EXPECT_EQ(qz::testing::read_text_file(file), c.expected.value_or(c.input));
  }
  qz::testing::ScopedTempDir empty;
  remove_legacy_hook_entries(empty.path());  // no file: nothing happens
  EXPECT_FALSE(std::filesystem::exists(empty.path() / ".claude"));
}

TEST(SessionTitle, FollowsThePromptRules) {
  const std::string eighty_no_space(80, 'a');
  const std::string with_space = std::string(70, 'b') + " " + std::string(20, 'c');
  std::string eighty_one_scalars;
  for (int i = 0; i < 81; ++i) eighty_one_scalars += "\xD0\xB6";  // U+0436, two bytes each
  struct Case {
    std::string prompt;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"Fix the login bug", "Fix the login bug"},
      {"ab", std::nullopt},
      {"\xD0\xB6\xD0\xB6", std::nullopt},
      {eighty_no_space, eighty_no_space},
      {eighty_no_space + "a", eighty_no_space + "..."},
      {with_space, std::string(70, 'b') + "..."},
      {eighty_one_scalars, std::string(eighty_one_scalars, 0, 160) + "..."},
      {"[Attached file: a.png]\n[Attached file: b.png", "Attachment"},
      {"[Attached file: a.png]\n\r\n\nReview this", "Review this"},
      {"Look at\n[Attached file: a.png]\nthat", "Look at\nthat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    EXPECT_EQ(session_title_for_prompt(c.prompt), c.title);
  }
}

TEST(SessionTitle, HookReplyReadsPromptThenMessageThenContent) {
  EXPECT_EQ(title_hook_reply(R"({"prompt":"Say \"hi\"","message":"other"})"),
            R"({"hookSpecificOutput":{"sessionTitle":"Say \"hi\""}})");
  EXPECT_EQ(title_hook_reply(R"({"message":"from message","content":"other"})"),
            R"({"hookSpecificOutput":{"sessionTitle":"from message"}})");
  EXPECT_EQ(title_hook_reply(R"({"content":"from content"})"),
            R"({"hookSpecificOutput":{"sessionTitle":"from content"}})");
  EXPECT_EQ(title_hook_reply(R"({"prompt":"no"})"), std::nullopt);
  EXPECT_EQ(title_hook_reply("not json"), std::nullopt);
  EXPECT_EQ(title_hook_reply(R"({"other":"x"})"), std::nullopt);
}

}  // namespace hook_scripts_test
}  // namespace qz::agents::claude_code

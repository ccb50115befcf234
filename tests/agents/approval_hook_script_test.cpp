// The one approval hook text, as each family writes it, run with /bin/sh
// against a loopback listener that keeps the body it was sent: which session
// ids tag the payload and which leave it untagged.

#include "agents/approval_hook_script.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agents/acp/grok_hook.hpp"
#include "agents/claude_code/process/hook_scripts.hpp"
#include "agents/process/probe_child.hpp"
#include "fakes/fake_approval_server.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents {
namespace {

struct Family {
  const char* name;
  std::string script_text;
  const char* route;
};

// The hook run on a Bash call with the session id `session` and the
// listener's port; managed, so that it writes no log.
ProbeOutcome run_hook(const std::filesystem::path& home, const std::string& text, const std::string& session,
                      std::uint16_t port, bool managed = true) {
  const auto script = home / "hook.sh";
  qz::testing::write_text_file(script, text);
  qz::testing::write_text_file(home / "payload.json", R"({"tool_name":"Bash"})");
  // The id travels in the environment, untouched by any shell quoting.
  return run_probe_child({.argv = {"/bin/sh", "-c", "exec /bin/sh \"$0\" < \"$1\"", script.string(),
                                   (home / "payload.json").string()},
                          .path_env = "/usr/bin:/bin",
                          .time_limit = std::chrono::seconds(20),
                          .extra_env = {{"HOME", home.string()},
                                        {"QUILLARBOR_SESSION_ID", session},
                                        {"QUILLARBOR_APPROVAL_PORT", std::to_string(port)},
                                        {"QUILLARBOR_APPROVAL_TOKEN", "tok"},
                                        {"QUILLARBOR_MANAGED_ORCHESTRATION", managed ? "1" : "0"}}});
}

// Catches a family whose copy of the id rule lets through what the other
// refuses (an "_", which no application session id holds, once passed for
// Grok alone), and a rule so strict that a real session id goes untagged.
TEST(ApprovalHookSessionId, EveryFamilyTagsARealSessionIdAndLeavesAnyOtherIdOut) {
  const Family families[] = {
      {"claude code", claude_code::approval_hook_script_text(), "/tool-approval"},
      {"grok", acp::grok_hook_script_text(), "/grok-tool-approval"},
  };
  // Application session ids are UUIDs, in the canonical lower-case form for
  // both families; upper case is a UUID too.
  const char* accepted[] = {"3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f", "3B9F0C4E-2D1A-4C5B-9E8F-7A6B5C4D3E2F"};
  const char* refused[] = {"3b9f0c4e_2d1a", "a\"b", "a b", "a/b"};
  for (const auto& family : families) {
    SCOPED_TRACE(family.name);
    const std::string& text = family.script_text;
    for (const char* id : accepted) {
      SCOPED_TRACE(id);
      qz::testing::ScopedTempDir home;
      qz::testing::FakeApprovalServer server(200, R"({"ok":true})");
      const auto outcome = run_hook(home.path(), text, id, server.port());
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.out, R"({"ok":true})");
      const std::string head = server.head();
      EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("POST ") + family.route + " HTTP/1.1");
      EXPECT_EQ(server.body(), std::string(R"({"brindle_session_id":")") + id + R"(","tool_name":"Bash"})");
    }
    for (const char* id : refused) {
      SCOPED_TRACE(id);
      qz::testing::ScopedTempDir home;
      qz::testing::FakeApprovalServer server(200, R"({"ok":true})");
      const auto outcome = run_hook(home.path(), text, id, server.port());
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(server.body(), R"({"tool_name":"Bash"})");
    }
  }
}

// The log keeps the first 200 characters of the verdict, however many bytes
// they take: a cut in the middle of a character would leave a broken line.
TEST(ApprovalHookLog, TheForwardLineKeepsTheFirst200CharactersOfTheVerdict) {
  qz::testing::ScopedTempDir home;
  std::filesystem::create_directories(home.path() / ".quillarbor");
  std::string reason;
  for (int i = 0; i < 150; ++i) reason += "\xC3\xA9\xE2\x80\x94";  // "é—"
  const std::string verdict = R"({"reason":")" + reason + "\"}";
  qz::testing::FakeApprovalServer server(200, verdict);
  const auto outcome = run_hook(home.path(), claude_code::approval_hook_script_text(),
                                "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f", server.port(), /*managed=*/false);
  EXPECT_EQ(outcome.out, verdict);
  const std::string log = qz::testing::read_text_file(home.path() / ".quillarbor" / "approval-hook.log");
  const std::string expected = R"(resp={"reason":")" + reason.substr(0, (200 - 11) / 2 * 5) + "\xC3\xA9\n";
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
  EXPECT_THAT(log, ::testing::HasSubstr(" tool=Bash session=3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f branch=forward resp="));
}

}  // namespace
}  // namespace qz::agents

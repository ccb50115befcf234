/*
 * Tests how record_turn_bookkeeping turns a session's events into engine calls, pending
 * verifications and entries in the process-wide command ledger. A tool start may add a pending
 * record, the result with the same tool use id settles it, and a turn end or a successful
 * interrupt clears what is left. The fake engine logs its calls as strings in order, and the tests
 * pick them out by prefix. TurnBookkeepingTap is driven with the same events, to check its filter
 * on session ids. Tests that query the ledger use session ids of their own, because its entries
 * outlive a test.
 */
#include "session_flows/prompt/turn_bookkeeping.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "agents/session_tables/command_result_ledger.hpp"
#include "core/json/parse.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "session_flows/prompt/live_state_capture.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/io_thread.hpp"

namespace qz::session_flows {
namespace {

namespace pc = project_context;
namespace ne = agents::normalized_event;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using qz::testing::FakePromptContextEngine;

// Working directories are judged against the root /ws, and "W" is the key that digest drops and
// change generations go by.
const pc::SessionContextScope kScope{.keys = {.project_key = "P", .workspace_key = "W"}, .workspace_root = "/ws"};

// The parse result is dereferenced unchecked, so input_json must be valid JSON. Calls that leave
// out the id all share "t1", so a test with two commands in flight has to pass its own ids.
ne::ToolUseStart tool(std::string name, std::string input_json, std::string tool_use_id = "t1") {
  return {.session_id = "s1", .tool_use_id = std::move(tool_use_id), .tool_name = std::move(name),
          .tool_input = *json::parse(input_json)};
}

// engine_ and pending_ gather state over all feeds of one test; gtest builds a new fixture for
// each test, so nothing carries over to the next.
class TurnBookkeepingTest : public ::testing::Test {
 protected:
  // Without a scope the event belongs to no known workspace, which changes the outcome: no
  // verification is kept, and digests are dropped for all workspaces instead of one.
  void feed(const agents::NormalizedEvent& event, std::optional<pc::SessionContextScope> scope = std::nullopt) {
    record_turn_bookkeeping(engine_, pending_, event, scope);
  }
  // Keeps the order of the log and cuts off the 8 characters of "metrics ", so "metrics s1
  // turn_complete" becomes "s1 turn_complete". Drops, evidence and other calls are left out.
  std::vector<std::string> signals() const {
    std::vector<std::string> out;
    for (const auto& call : engine_.calls()) {
      if (call.starts_with("metrics ")) out.push_back(call.substr(8));
    }
    return out;
  }

  FakePromptContextEngine engine_;
  agents::PendingVerifications pending_;
};

TEST_F(TurnBookkeepingTest, FileToolsSendTheirTrimmedPathsOnce) {
  // The padded file_path and the plain path both come down to src/a.ts and are sent once; the
  // location's path follows, and the bare 3 among the locations is skipped.
  feed(tool("Read", R"({"file_path": " src/a.ts ", "path": "src/a.ts", "locations": [{"path": "src/b.ts"}, 3]})"));
  feed(tool("Write", R"({"file_path": "out.txt", "content": "abc"})"));
  feed(tool("ExitPlanMode", R"({"plan": "touch src/c.ts"})"));
  // A pattern that is a number and an empty path leave nothing to report, so this call adds no
  // signal to the list below.
  feed(tool("Grep", R"({"pattern": 7, "path": ""})"));
  EXPECT_THAT(signals(),
              ElementsAre("s1 read src/a.ts src/b.ts", "s1 write out.txt",
                          "s1 fingerprint out.txt =ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                          "s1 plan src/c.ts"));
}

// Edits may make cached command results stale; reads and context tools may not.
TEST_F(TurnBookkeepingTest, OnlyChangingToolsDropCachedDigests) {
  feed(tool("Edit", R"({"file_path": "a"})"), kScope);
  // With no scope there is no workspace key to narrow the drop to, so a Bash call that may have
  // changed files gives "drop all digests", where the scoped Edit gives "drop digests W".
  feed(tool("Bash", R"({"command": "ls"})"));
  feed(tool("Grep", R"({})"), kScope);
  feed(tool("quillarbor_project_context_query", R"({})"), kScope);
  std::vector<std::string> drops;
  for (const auto& call : engine_.calls()) {
    if (call.starts_with("drop")) drops.push_back(call);
  }
  EXPECT_THAT(drops, ElementsAre("drop digests W", "drop all digests"));
}

TEST_F(TurnBookkeepingTest, VerificationCommandsAreKeptWithTheirDirectory) {
  struct Case {
    const char* input;
    std::optional<std::string> directory;
  };
  // Directories are stored relative to /ws: "/ws/web" gives "web", no cwd gives ".", and
  // "./pkg/./a" loses its dot segments. "web/../.." steps into web, back to the root and then out
  // of it, so the command is not kept. The last command starts with npm test but is refused for
  // what is chained after it.
  const Case cases[] = {
      {R"({"command": "npm test", "cwd": "/ws/web"})", "web"},
      {R"({"command": "npm test"})", "."},
      {R"({"rawInput": {"command": "npm test", "cwd": "./pkg/./a"}})", "pkg/a"},
      {R"({"command": "npm test", "cwd": "web/../.."})", std::nullopt},
      {R"({"command": "npm test", "cwd": "/elsewhere"})", std::nullopt},
      {R"({"command": "npm test; rm -rf /"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh list for each case: no result is fed here, so a record kept by one case would still
    // be there in the next.
    agents::PendingVerifications pending;
    record_turn_bookkeeping(engine_, pending, tool("Bash", c.input), kScope);
    const auto records = pending.snapshot();
    if (!c.directory) {
      EXPECT_THAT(records, IsEmpty());
      continue;
    }
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].relative_directory, *c.directory);
    EXPECT_EQ(records[0].command_key, "npm test");
  }
  // Without a scope nothing is kept.
  feed(tool("Bash", R"({"command": "npm test"})"));
  // The loop never touched the fixture's own list, so this checks the unscoped feed alone.
  EXPECT_THAT(pending_.snapshot(), IsEmpty());
}

TEST_F(TurnBookkeepingTest, AResultBecomesAVerificationSignalAndEvidenceWhenTheWorkspaceStoodStill) {
  // Both commands start while the workspace's generation is {5, 1}. The t1 result arrives with it
  // unchanged, the t2 result after it has become {6, 1}.
  engine_.change_generations["W"] = {5, 1};
  feed(tool("Bash", R"({"command": "cargo test"})", "t1"), kScope);
  feed(tool("Bash", R"({"command": "cargo test"})", "t2"), kScope);
  feed(ne::ToolResult{.session_id = "s1", .tool_use_id = "t1", .content = std::nullopt, .is_error = true}, kScope);
  engine_.change_generations["W"] = {6, 1};  // the workspace moved on
  feed(ne::ToolResult{.session_id = "s1", .tool_use_id = "t2", .content = std::nullopt, .is_error = false}, kScope);
  feed(ne::ToolResult{.session_id = "s1", .tool_use_id = "t3", .content = std::nullopt, .is_error = false});
  // A result no pending command waits for sends nothing.
  EXPECT_THAT(signals(), ElementsAre("s1 activity t1", "s1 verification cargo test =fail", "s1 activity t2",
                                     "s1 verification cargo test =pass"));
  std::vector<std::string> evidence;
  for (const auto& call : engine_.calls()) {
    if (call.starts_with("evidence")) evidence.push_back(call);
  }
  // Only t1 is evidence, and as a failure: a failed run counts as well as a passed one. The t2
  // result still sent its verification signal, but it can't vouch for a workspace that changed
  // while the command ran.
  EXPECT_THAT(evidence, ElementsAre("evidence cargo test fail"));
}

// Every recognised command's result goes to the process-wide ledger the report
// tool checks proofs against, whether or not the workspace moved on.
TEST_F(TurnBookkeepingTest, ResultsOfVerificationCommandsGoToTheCommandLedger) {
  // One ledger serves the whole test process, so entries from other tests may be in it; the
  // session id "ledger-s" keeps these lookups apart from them.
  auto& ledger = agents::command_result_ledger();
  auto start = [&](std::string id, std::string command) {
    // The command is spliced into the JSON as it stands, so it must hold no quotes or backslashes.
    feed(ne::ToolUseStart{.session_id = "ledger-s", .tool_use_id = std::move(id), .tool_name = "Bash",
                          .tool_input = *json::parse(R"({"command": ")" + command + R"(", "cwd": "/ws/pkg"})")},
         kScope);
  };
  auto result = [&](std::string id, bool is_error) {
    feed(ne::ToolResult{.session_id = "ledger-s", .tool_use_id = std::move(id), .content = std::nullopt,
                        .is_error = is_error},
         kScope);
  };
  // Two spaces on purpose: the lookup below asks for "cargo test" with one space and still finds
  // c1, so the spacing of the command doesn't matter.
  start("c1", "cargo  test");
  start("c2", "cargo test");
  start("c3", "ls");
  // A report citing them before their results land waits for the two verification commands only.
  EXPECT_TRUE(ledger.expects_any("ledger-s", {"c1"}));
  EXPECT_TRUE(ledger.expects_any("ledger-s", {"c2"}));
  EXPECT_FALSE(ledger.expects_any("ledger-s", {"c3"}));
  result("c1", false);
  EXPECT_FALSE(ledger.expects_any("ledger-s", {"c1"}));
  result("c2", true);
  result("c3", false);
  // The cwd "/ws/pkg" under the root "/ws" is what comes back as the scope "pkg".
  const auto passed = ledger.match("ledger-s", "c1", "cargo test", "passed", "P", "W");
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(passed->scope, "pkg");
  EXPECT_FALSE(passed->version.is_git);  // no repository at the root
  // c2 ended in an error, so a claim that it passed finds no match while a claim that it failed
  // does.
  EXPECT_FALSE(ledger.match("ledger-s", "c2", "cargo test", "passed", "P", "W"));
  EXPECT_TRUE(ledger.match("ledger-s", "c2", "cargo test", "failed", "P", "W"));
  EXPECT_FALSE(ledger.match("ledger-s", "c3", "ls", "passed", "P", "W"));

  // A result that will not come (the turn ended) is no longer waited for.
  start("c4", "cargo test");
  // Fed without a scope: the session id alone is enough to end the wait for c4.
  feed(ne::TurnComplete{"ledger-s", std::nullopt, std::nullopt});
  EXPECT_FALSE(ledger.expects_any("ledger-s", {"c4"}));
}

// A verification command's start takes the workspace's live state; its
// result is then recorded against the checkout the command started on (HEAD
// and the uncommitted content, a new file included as a packet counts it),
// and the capture's entry is settled.
TEST(TurnBookkeepingCapture, AResultIsRecordedAgainstTheCheckoutItsCommandStartedOn) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  // git ends its output with a newline, which would make the comparison with head_commit below
  // fail, so line ends are stripped first.
  std::string head = repo.git_output("rev-parse HEAD");
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  // One tracked file is changed and one new file added. Both must be written before the state is
  // read and before the command starts, or the two views would describe different checkouts.
  std::ofstream(repo.path() / "a.txt") << "uncommitted\n";
  std::ofstream(repo.path() / "b.txt") << "new\n";
  // A separate reading of the same checkout, used as the expected value. It has to be complete,
  // since a partial one could not be compared with the generation in the ledger.
  const pc::LiveGitState packet_view = pc::read_live_git_state(
      {.workspace_path = repo.path(), .is_git = true, .include_untracked = true, .limit = std::chrono::seconds(30)});
  ASSERT_FALSE(packet_view.partial);

  auto engine = std::make_shared<FakePromptContextEngine>();
  engine->change_generations["W"] = {4, 1};
  agents::PendingVerifications pending;
  testing::IoThread io;
  // The bookkeeping is handed no registry, so the starter and the assertions must use the shared
  // one, where it registers its entry.
  auto& registry = pc::RuntimeCaptureRegistry::shared();
  std::optional<pc::RuntimeCaptureKey> started;
  // Runs the capture to its end before returning, so the record is already in the registry when
  // the result is fed. The task's 40 seconds exceed the 30 given to the capture, so the outer
  // limit doesn't cut it off first.
  const RuntimeCaptureStarter run_now = [&](pc::RuntimeCaptureKey key, pc::SessionLiveStateInput input) {
    // Copied before the key is moved into the job; the assertions after the run find the entry by
    // it.
    started = key;
    EXPECT_TRUE(registry.contains(key));  // registered before the task runs
    // The status gets the whole wait: on a loaded machine it can outlast the
    // live-state budget, and an incomplete record names no version.
    testing::block_on(io.executor(),
                      run_runtime_capture_task(registry,
                                               {.key = std::move(key),
                                                .capture = live_state_capture(engine, input, std::chrono::seconds(30))},
                                               std::chrono::seconds(40)));
  };
  const pc::SessionContextScope scope{.keys = {.project_key = "P", .workspace_key = "W"},
                                      .workspace_root = repo.path().string()};
  record_turn_bookkeeping(*engine, pending,
                          ne::ToolUseStart{.session_id = "capture-s", .tool_use_id = "c1", .tool_name = "Bash",
                                           .tool_input = *json::parse(R"({"command": "cargo test"})")},
                          scope, run_now);
  // Uses the same starter, so had ls been captured too, started would now hold c2.
  record_turn_bookkeeping(*engine, pending, tool("Bash", R"({"command": "ls"})", "c2"), scope, run_now);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->second, "c1");  // only the verification command is captured
  ASSERT_TRUE(registry.completed_record(*started).has_value());

  record_turn_bookkeeping(*engine, pending,
                          ne::ToolResult{.session_id = "capture-s", .tool_use_id = "c1", .content = std::nullopt,
                                         .is_error = false},
                          scope, run_now);
  // The result takes the entry out of the registry, which held a completed record a moment ago.
  EXPECT_FALSE(registry.contains(*started));
  const auto provenance = agents::command_result_ledger().match("capture-s", "c1", "cargo test", "passed", "P", "W");
  ASSERT_TRUE(provenance.has_value());
  EXPECT_TRUE(provenance->version.is_git);
  EXPECT_EQ(provenance->version.branch, std::optional<std::string>("main"));
  EXPECT_EQ(provenance->version.head_commit, head);
  EXPECT_EQ(provenance->version.dirty_generation, packet_view.live_state_generation);
  // Rules out that the two generations above agree only because both are zero.
  EXPECT_NE(packet_view.live_state_generation, 0);
  // The 4 is the first number of the {4, 1} set on the engine before the command started.
  EXPECT_EQ(provenance->version.workspace_generation, 4U);
}

TEST_F(TurnBookkeepingTest, TurnEndsAndInterruptsClearTheSession) {
  struct Case {
    std::optional<std::string> stop;
    std::optional<std::string> terminal;
    const char* signal;
  };
  // The stop reason counts as an interrupt whatever its letter case and with other text around the
  // word. An "end_turn" stop is still an interrupt when the terminal reason says aborted; only the
  // last case is a plain completion.
  const Case cases[] = {{"user_CANCELLED", std::nullopt, "s1 turn_interrupted"},
                        {"end_turn", "Aborted by hook", "s1 turn_interrupted"},
                        {"end_turn", std::nullopt, "s1 turn_complete"}};
  for (const auto& c : cases) {
    FakePromptContextEngine engine;
    agents::PendingVerifications pending;
    record_turn_bookkeeping(engine, pending, tool("Bash", R"({"command": "cargo test"})"), kScope);
    record_turn_bookkeeping(engine, pending, ne::TurnComplete{"s1", c.stop, c.terminal}, std::nullopt);
    // The start fed before has logged calls of its own, so the check looks at the end of the log:
    // the signal comes second to last and the session's digests are discarded after it.
    EXPECT_EQ(engine.calls().at(engine.calls().size() - 2), std::string("metrics ") + c.signal);
    EXPECT_EQ(engine.calls().back(), "discard session digests s1");
    EXPECT_THAT(pending.snapshot(), IsEmpty());
  }

  feed(tool("Bash", R"({"command": "cargo test"})"), kScope);
  // A failed interrupt leaves the turn running, so its command must stay pending; only the
  // successful one below clears it.
  feed(ne::InterruptResult{.session_id = "s1", .success = false, .error = "no"});
  EXPECT_EQ(pending_.snapshot().size(), 1U);
  feed(ne::InterruptResult{.session_id = "s1", .success = true, .error = std::nullopt});
  EXPECT_THAT(pending_.snapshot(), IsEmpty());
}

// Every record gets the session "s", so records differ by id alone unless a command key is given
// to tell a later one apart.
agents::PendingVerificationRecord pending_record(std::string tool_use_id, std::string command_key = "make") {
  agents::PendingVerificationRecord record;
  record.session_id = "s";
  record.tool_use_id = std::move(tool_use_id);
  record.command_key = std::move(command_key);
  return record;
}

TEST(PendingVerifications, TheOldestOf256IsEvicted) {
  agents::PendingVerifications pending;
  // Adds ids 0 to 256, one more than fits, so "0" goes and "1" is the oldest left.
  for (int i = 0; i < 257; ++i) pending.add(pending_record(std::to_string(i)));
  const auto records = pending.snapshot();
  ASSERT_EQ(records.size(), 256U);
  EXPECT_EQ(records.front().tool_use_id, "1");
  // The id 100 is already in the list. Adding it again keeps the count at 256 and puts the new
  // record, known by its key "again", at the newest end.
  pending.add(pending_record("100", "again"));
  EXPECT_EQ(pending.snapshot().size(), 256U);
  EXPECT_EQ(pending.snapshot().back().command_key, "again");
}

// Spec-writer helpers are invisible to the bookkeeping; a result's scope is
// looked up only for a pending record.
TEST(TurnBookkeepingTap, SkipsSpecWriterSessions) {
  auto engine = std::make_shared<FakePromptContextEngine>();
  // observe takes no scope, so the tap gets it from the engine; without this the s1 command below
  // would not be kept.
  engine->scope = kScope;
  agents::PendingVerifications pending;
  documentation::SpecWriterSessions spec_writers;
  spec_writers.add("helper");
  // The predicate holds spec_writers by reference, so the set must outlive the tap.
  TurnBookkeepingTap tap(engine, pending, [&](std::string_view id) { return spec_writers.contains(id); });
  tap.observe(ne::ToolUseStart{.session_id = "helper", .tool_use_id = "t", .tool_name = "Bash",
                               .tool_input = *json::parse(R"({"command": "cargo test"})")});
  tap.observe(ne::TurnComplete{.session_id = "helper", .stop_reason = "end_turn", .terminal_reason = std::nullopt});
  EXPECT_THAT(engine->calls(), IsEmpty());
  // The same command that was ignored for the helper is kept here, so the session id decides and
  // not the event.
  tap.observe(ne::ToolUseStart{.session_id = "s1", .tool_use_id = "t", .tool_name = "Bash",
                               .tool_input = *json::parse(R"({"command": "cargo test"})")});
  EXPECT_EQ(pending.snapshot().size(), 1U);
}

// Streaming (text, thinking, tool progress) holds background work back for
// every session and readies the session's turn record, a helper's excepted.
TEST(TurnBookkeepingTap, StreamingChunksMarkActivityAndReadyTheTurn) {
  auto engine = std::make_shared<FakePromptContextEngine>();
  agents::PendingVerifications pending;
  documentation::SpecWriterSessions spec_writers;
  spec_writers.add("helper");
  TurnBookkeepingTap tap(engine, pending, [&](std::string_view id) { return spec_writers.contains(id); });
  tap.observe(ne::TextDelta{.session_id = "s1", .text = "hi"});
  tap.observe(ne::ThinkingDelta{.session_id = "s2", .thinking = "hm"});
  tap.observe(ne::ToolProgress{.session_id = "s3", .tool_use_id = "t", .tool_name = "Bash", .elapsed_seconds = 1,
                               .content_delta = std::nullopt});
  tap.observe(ne::TextDelta{.session_id = "helper", .text = "draft"});
  // Each of the four chunks logs its activity first, and the first three then begin their
  // session's turn. The helper's chunk comes last and logs activity only, so no "begin helper"
  // follows.
  EXPECT_THAT(engine->calls(), ElementsAre("activity stream_chunk", "begin s1", "activity stream_chunk", "begin s2",
                                           "activity stream_chunk", "begin s3", "activity stream_chunk"));
}

}  // namespace
}  // namespace qz::session_flows

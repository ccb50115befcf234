// The session lists, crash recovery, transcript and deletion commands through
// the shell bridge, on a real main database file and a temporary repository.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/time/time_text.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/database.hpp"
#include "storage/statement.hpp"
#include "support/fake_agent_session.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/skipped_value_nesting.hpp"

namespace qz::lib::session_history_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Passed to own_by_orchestration() to mark a session as owned. An id this long does not turn up in
// a reply by chance, so checks for its absence mean something.
constexpr std::string_view kOwned = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";

// A handle that sits in the agents table but reports that it is not running, to tell "has an
// agent" from "has a running agent".
class StoppedAgentSession : public qz::testing::FakeAgentSession {
 public:
  using FakeAgentSession::FakeAgentSession;
  [[nodiscard]] bool is_running() const override { return false; }
};

// Tests seed rows with sql() and add_session() and live sessions with register_live(), send
// commands through call(), and read the outcome back with rows(). All of these work on the
// sandbox's state, which SetUp also gives to the bridge.
class SessionHistoryBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    app_.state().manage(sandbox_.shared_state());
  }

  [[nodiscard]] std::string project() const { return sandbox_.project().string(); }
  agents::AppState& state() { return sandbox_.state(); }

  // The statement's own failure is reported in the lambda together with its text; the outer check
  // covers the connection. Either failure marks the test as failed without ending it, since an
  // assertion here returns from the helper alone.
  void sql(const std::string& statement) {
    auto ran = state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }

  // The rows of a query, each row's columns joined with '|' (NULL as "NULL").
  std::vector<std::string> rows(const std::string& query) {
    std::vector<std::string> out;
    auto ran = state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto statement = connection.prepare(query);
      EXPECT_TRUE(statement.has_value()) << query;
      // Ends at the last row, on a step that fails, or at once when the query did not prepare. A
      // failing step is not reported here; it shows as missing rows in the caller's comparison.
      while (statement.has_value()) {
        auto step = statement->step();
        if (!step.has_value() || !*step) break;
        std::string line;
        for (int column = 0; column < statement->column_count(); ++column) {
          if (column > 0) line += "|";
          // Spelled out so that a NULL column differs from an empty text, which adds nothing
          // between the bars.
          line += statement->is_null(column) ? std::string("NULL") : statement->column_text(column);
        }
        out.push_back(std::move(line));
      }
      return {};
    });
    EXPECT_TRUE(ran.has_value());
    return out;
  }

  // A stored session of the sandbox project, closed, then changed by `set`.
  void add_session(const std::string& id, const std::string& set = "") {
    // Close time, resume token and activity are not set here, so a plain row is closed but has no
    // closed_at. Values are spliced into the SQL unescaped, so ids must not contain a single
    // quote.
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" + id + "', 'Name " + id +
        "', '" + project() + "', 'closed', '2026-01-01T00:00:00Z')");
    // Runs after the insert, so `set` can also override the defaults, for example the status or
    // created_at.
    if (!set.empty()) sql("UPDATE sessions SET " + set + " WHERE id = '" + id + "'");
  }
  // Writes the ownership entry and nothing else. Several tests own an id that has no row in
  // sessions, so ownership must be recognised without one.
  void own_by_orchestration(std::string_view id) {
    sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('" + std::string(id) + "', 'run', 'step', 1, 'agent_turn', 0)");
  }
  // Adds a registry record alone: no database row and no agent handle. A second call with the same
  // id replaces the record.
  void register_live(const std::string& id, bool team_worker = false) {
    agents::LiveSessionRecord record;
    record.project_path = project();
    record.name = "Live " + id;
    record.created_at = "2026-01-02T00:00:00Z";
    record.team_run_bound = team_worker;
    state().live_sessions.lock()->insert_or_assign(id, std::move(record));
  }

  // The status check does not stop the test, and the reply is returned in either case, so a
  // failing call also shows how its body differs.
  qz::testing::HttpReply call_ok(const std::string& name, const std::string& body) {
    auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << " " << body << ": " << reply.body;
    return reply;
  }

  qz::testing::LiveSessionSandbox sandbox_;
};

// Team workers and owned sessions stay out of both live lists; get_session
// checks ownership before it looks and finds workers; stopped agents and
// handles without a record are not live.
TEST_F(SessionHistoryBridgeTest, LiveListsHideWorkersAndOwnedSessions) {
  EXPECT_EQ(call_ok("list_sessions", "{}").body, "[]");
  EXPECT_EQ(call_ok("list_live_sessions", "{}").body, "[]");
  // Four records, one for each case: a plain one, one whose agent has stopped, a team worker, and
  // an owned one.
  register_live("shown");
  register_live("stopped");
  register_live("worker", true);
  register_live(std::string(kOwned));
  own_by_orchestration(kOwned);
  {
    // The braces end the guard's life before the next bridge call, so that the commands find the
    // table unlocked.
    auto agents_table = state().live_agents.try_lock();
    ASSERT_TRUE(agents_table.has_value());
    (*agents_table)->emplace("shown", std::make_unique<qz::testing::FakeAgentSession>());
    (*agents_table)->emplace("worker", std::make_unique<qz::testing::FakeAgentSession>());
    (*agents_table)->emplace("stopped", std::make_unique<StoppedAgentSession>());
    (*agents_table)->emplace("no-record", std::make_unique<qz::testing::FakeAgentSession>());
  }

  // register_live() sets the path, name, creation time and worker flag. Everything else in this
  // text is what a fresh record answers, such as the shared isolation and the nulls.
  const std::string shown = R"({"id":"shown","agent_id":"claude_code","name":"Live shown","project_path":")" +
                            project() +
                            R"(","status":"connected","created_at":"2026-01-02T00:00:00Z","model":null,"icon_index":0,)"
                            R"("is_pinned":false,"auto_continue":false,"isolation":"shared","worktree_path":null,)"
                            R"("workspace_path":null,"branch":null,"base_tree_sha":null})";
  EXPECT_EQ(call_ok("get_session", R"({"sessionId":"shown"})").body, shown);
  // One entry remains out of four handles: the worker is hidden, "stopped" is not running and
  // "no-record" has nothing in the registry to describe it.
  EXPECT_EQ(call_ok("list_live_sessions", "{}").body, "[" + shown + "]");
  // This list goes by records and not by agents, so "stopped" appears here. Single ids are looked
  // for because the order of the two entries is not part of the check.
  auto listed = call_ok("list_sessions", "{}").body;
  EXPECT_THAT(listed, HasSubstr(R"("id":"stopped")"));
  EXPECT_THAT(listed, HasSubstr(R"("id":"shown")"));
  EXPECT_THAT(listed, Not(HasSubstr("worker")));
  EXPECT_THAT(listed, Not(HasSubstr(std::string(kOwned))));

  EXPECT_THAT(call_ok("get_session", R"({"sessionId":"worker"})").body, HasSubstr(R"("id":"worker")"));
  // Sent with call(), as a status of 200 is not expected. The id is registered live, so the
  // refusal comes from its ownership and not from a failed search.
  auto owned = call("get_session", R"({"sessionId":")" + std::string(kOwned) + R"("})");
  EXPECT_THAT(owned.body, HasSubstr("An orchestration-owned session cannot be inspected through the generic session "
                                    "lifecycle; manage or cancel its orchestration run instead"));
  // Ids are not trimmed: the leading space makes this a different session, and the message repeats
  // it, hence the two spaces.
  EXPECT_THAT(call("get_session", R"({"sessionId":" shown"})").body, HasSubstr("Session not found:  shown"));
}

// The stored lists drop workers (exactly "worker") and owned sessions,
// clamp their limits and list only rows with a resume token and a close
// time; a failing ownership check fails the whole list.
TEST_F(SessionHistoryBridgeTest, StoredListsFilterClampAndFail) {
  EXPECT_EQ(call_ok("list_persisted_sessions", "{}").body, "[]");
  // The index becomes the second of both times: r07 is created and closed at second 07 of its
  // minute, so a higher number is a newer row, and r24 is the newest of the 25.
  for (int index = 0; index < 25; ++index) {
    add_session(fmt::format("r{:02}", index), fmt::format("cli_session_id = 'c{0}', had_activity = 1, closed_at = "
                                                          "'2026-02-01T00:00:{0:02}+00:00', created_at = "
                                                          "'2026-01-01T00:00:{0:02}Z'",
                                                          index));
  }
  add_session("worker", "team_role = 'worker', cli_session_id = 'c', had_activity = 1, closed_at = '2026-03-01'");
  // Differs from the worker role by a capital and a trailing space. The comparison is exact, so
  // this row stays in the lists.
  add_session("Worker-ish", "team_role = 'Worker ', cli_session_id = 'c', had_activity = 1, closed_at = '2026-03-02'");
  add_session(std::string(kOwned), "cli_session_id = 'c', had_activity = 1, closed_at = '2026-03-03'");
  own_by_orchestration(kOwned);
  // Has a token and activity but no close time. Its creation date, later than every close time
  // here, puts it first in the query.
  add_session("crashed", "status = 'connected', was_open = 1, cli_session_id = 'c', had_activity = 1, "
                         "created_at = '2026-04-01'");
  // Closed with a token but without activity. If it took part it would be second, and the list
  // with limit 3 below would come back empty; so it is dropped before the limit counts.
  add_session("idle-closed", "cli_session_id = 'c', closed_at = '2026-03-04'");
  // Two entries for the newest numbered row, to check the count and that the later turn's headline
  // comes first in the history.
  sql("INSERT INTO changelog_entries (id, session_id, timestamp, headline, description, turn_index) VALUES "
      "('e1', 'r24', 't1', 'first', 'd', 0), ('e2', 'r24', 't2', 'second', 'd', 1)");

  auto persisted = call_ok("list_persisted_sessions", "{}").body;
  EXPECT_THAT(persisted, HasSubstr(R"("id":"Worker-ish")"));
  EXPECT_THAT(persisted, Not(HasSubstr(R"("id":"worker")")));
  EXPECT_THAT(persisted, Not(HasSubstr(std::string(kOwned))));
  // The role is returned as stored, trailing space included.
  EXPECT_THAT(persisted, HasSubstr(R"("team_role":"Worker ")"));

  // The limit applies to the query: its two newest rows are the crashed one
  // (no close time) and the owned one.
  const std::string newest = R"([{"session_id":"Worker-ish","name":"Name Worker-ish","project_path":")" + project() +
                             R"(","model":null,"closed_at":"2026-03-02","cli_session_id":"c","icon_index":0,)"
                             R"("recent_headlines":[],"changelog_entry_count":0,"has_stored_messages":false,)"
                             R"("agent_id":"claude_code","goal_summary":null,"goal_pinned":false,"is_pinned":false,)"
                             R"("auto_continue":false,"last_finished_at":null,"last_seen_at":null,"isolation":"shared",)"
                             R"("worktree_path":null,"branch":null,"base_tree_sha":null,"team_role":"Worker "}])";
  EXPECT_EQ(call_ok("list_recent_sessions", R"({"limit":2})").body, "[]");
  // The third row is the first that gives an entry: the crashed one (1 April) and the owned one (3
  // March) use up two places, then comes Worker-ish (2 March).
  EXPECT_EQ(call_ok("list_recent_sessions", R"({"limit":3})").body, newest);
  // Zero and negative limits are accepted and do not mean "no limit". The first row is the crashed
  // one, which gives no entry, so a clamp to 1 would also answer an empty list.
  EXPECT_EQ(call_ok("list_recent_sessions", R"({"limit":0})").body, "[]");
  EXPECT_EQ(call_ok("list_recent_sessions", R"({"limit":-5})").body, "[]");
  // An entry holds no nested object, so the number of opening braces is the number of entries.
  auto count = [](const std::string& body) { return std::ranges::count(body, '{'); };
  // The 25 numbered rows and Worker-ish; the crashed, the owned and the worker row are read but
  // give nothing.
  EXPECT_EQ(count(call_ok("list_recent_sessions", R"({"limit":500})").body), 26);
  // Without a limit the query takes 20 rows: the four dated after February and r24 down to r09.
  // Those 16 and Worker-ish make the 17 entries.
  auto history = call_ok("list_session_history", R"({"projectPath":")" + project() + R"("})").body;
  EXPECT_EQ(count(history), 17);  // of 20 rows the crashed, the owned and the worker one give no entry
  EXPECT_THAT(history, HasSubstr(R"("recent_headlines":["second","first"],"changelog_entry_count":2)"));
  // An explicit null means the same as leaving the limit out.
  EXPECT_EQ(count(call_ok("list_session_history", R"({"projectPath":")" + project() + R"(","limit":null})").body),
            17);
  // The project path is compared as text, so a trailing slash already names another project.
  EXPECT_EQ(call_ok("list_session_history", R"({"projectPath":")" + project() + R"(/"})").body, "[]");
  // One more than the largest signed 32-bit number: refused, not clamped like the limits above.
  EXPECT_NE(call("list_recent_sessions", R"({"limit":2147483648})").status, 200);

  // The ownership lookup reads this table, so without it the check itself fails. The commands must
  // then answer an error, because a list could show sessions that are owned. This comes last, as
  // the database stays without the table.
  sql("DROP TABLE orchestration_review_executions");
  for (const auto* name : {"list_persisted_sessions", "list_crashed_sessions"}) {
    auto failed = call(name, "{}");
    EXPECT_NE(failed.status, 200) << name;
    EXPECT_THAT(failed.body, HasSubstr("Database error: Read managed session lookup failed")) << name;
  }
}

// Crash recovery cleans placeholders, keeps token-less rows open, retires
// the lesser of two worktree twins, leaves this run's sessions alone and
// stamps acknowledgements one millisecond apart.
TEST_F(SessionHistoryBridgeTest, CrashedSessionsAreCleanedRetiredAndAcknowledged) {
  EXPECT_EQ(call_ok("list_crashed_sessions", "{}").body, "[]");
  // The start of a SET list: the trailing comma lets each row below add its own columns.
  const std::string open = "status = 'connected', was_open = 1, ";
  // Neither activity nor a stored message, so there is nothing to recover: its open mark is
  // cleared and it is not listed.
  add_session("placeholder", open + "cli_session_id = 'c'");
  // Has activity, but an empty token cannot resume anything. It is left out of the list and keeps
  // its open mark until it is acknowledged.
  add_session("no-token", open + "had_activity = 1, cli_session_id = ''");
  // The twin that loses: it has activity and a last-seen time but no stored message, while the row
  // below has one.
  add_session("twin-seen", open + "had_activity = 1, cli_session_id = 'c1', isolation = 'worktree', "
                                  "worktree_path = '/w/one', branch = 'b', last_seen_at = '2026-05-01', "
                                  "created_at = '2026-01-01T00:00:01Z'");
  // Same worktree and branch as the row above once the spaces and the tab are trimmed; compared
  // untrimmed, both would be listed. It has no activity mark, so the message stored next is what
  // keeps it from counting as a placeholder.
  add_session("twin-messages", open + "cli_session_id = 'c2', isolation = 'worktree', worktree_path = ' /w/one ', "
                                      "branch = 'b\t', created_at = '2026-01-01T00:00:02Z'");
  sql("INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES "
      "('m1', 'twin-messages', 'user', 'hi', 't')");
  // Looks crashed by its columns. The registry entry added below is what shows that it belongs to
  // this run.
  add_session("running-here", open + "had_activity = 1, cli_session_id = 'c3', created_at = '2026-01-01T00:00:03Z'");
  register_live("running-here");

  auto listed = call_ok("list_crashed_sessions", "{}").body;
  EXPECT_THAT(listed, HasSubstr(R"("session_id":"twin-messages")"));
  // The row has no close time, so the entry shows its creation time in that place.
  EXPECT_THAT(listed, HasSubstr(R"("closed_at":"2026-01-01T00:00:02Z")"));
  EXPECT_EQ(std::ranges::count(listed, '{'), 1) << listed;
  // Listing also writes. The placeholder loses its open mark but keeps status and empty close
  // time, the losing twin is closed with a time, and the other three rows stay as they were.
  EXPECT_THAT(rows("SELECT id, status, was_open, closed_at IS NOT NULL FROM sessions ORDER BY id"),
              ElementsAre("no-token|connected|1|0", "placeholder|connected|0|0", "running-here|connected|1|0",
                          "twin-messages|connected|1|0", "twin-seen|closed|0|1"));
  auto retired = rows("SELECT closed_at FROM sessions WHERE id = 'twin-seen'");
  ASSERT_EQ(retired.size(), 1u);
  // The close time is written with a numeric offset, not with the "Z" used in the creation times
  // of the seeded rows.
  EXPECT_TRUE(retired[0].ends_with("+00:00")) << retired[0];

  own_by_orchestration(kOwned);
  // The owned id stands between two that could be acknowledged. The refusal must come before any
  // write, so no-token, named first, is still open afterwards.
  auto refused = call("acknowledge_crashed_sessions",
                      R"({"sessionIds":["no-token",")" + std::string(kOwned) + R"(","twin-messages"]})");
  EXPECT_THAT(refused.body, HasSubstr("cannot be acknowledged through crash recovery through the generic session "
                                      "lifecycle"));
  // Still open are no-token, twin-messages and running-here.
  EXPECT_THAT(rows("SELECT count(*) FROM sessions WHERE was_open = 1"), ElementsAre("3"));

  // The SET list names the status twice and the later one counts, so the row is errored and still
  // marked as open.
  add_session("errored", open + "status = 'errored'");
  // An unknown id is passed over without an error. The errored row loses its open mark but keeps
  // its status, and the session registered in this run is not touched.
  EXPECT_EQ(call_ok("acknowledge_crashed_sessions",
                    R"({"sessionIds":["no-token","twin-messages","unknown","errored","running-here"]})")
                .body,
            "null");
  EXPECT_THAT(rows("SELECT id, status, was_open FROM sessions WHERE id IN ('no-token', 'twin-messages', 'errored', "
                   "'running-here') ORDER BY id"),
              ElementsAre("errored|errored|0", "no-token|closed|0", "running-here|connected|1", "twin-messages|closed|0"));
  // Sorted by id, the two rows come in the order the request named them, so the second stamp must
  // be the later one. The gap gives sessions closed by one request distinct times.
  auto stamps = rows("SELECT closed_at FROM sessions WHERE id IN ('no-token', 'twin-messages') ORDER BY id");
  ASSERT_EQ(stamps.size(), 2u);
  auto first = time::parse_rfc3339(stamps[0]);
  auto second = time::parse_rfc3339(stamps[1]);
  ASSERT_TRUE(first && second) << stamps[0] << " " << stamps[1];
  EXPECT_EQ(*second - *first, std::chrono::milliseconds(1));
  EXPECT_TRUE(stamps[0].ends_with("+00:00")) << stamps[0];
  // Nothing to acknowledge is a success, not an error.
  EXPECT_EQ(call_ok("acknowledge_crashed_sessions", R"({"sessionIds":[]})").body, "null");
}

// A stored deliverables list is read within the nesting limit, what its
// unknown keys hold included; past it the message comes back without
// deliverables, as with any other list that does not read.
TEST_F(SessionHistoryBridgeTest, DeliverablesNestedPastTheLimitReadAsNone) {
  add_session("s");
  // Saves a valid message through the bridge first, so that the loop has a row whose deliverables
  // column it can overwrite directly.
  ASSERT_EQ(call_ok("save_session_messages",
                    R"({"sessionId":"s","messages":[{"id":"m1","role":"assistant","content":"c","timestamp":"t",)"
                    R"("sortOrder":0,"deliverables":[{"path":"a.md","source":"agent"}]}]})")
                .body,
            "null");
  // The list and its object already make two levels around the nested arrays: 125 more come to 127
  // and still read, 126 more come to 128 and do not.
  for (const auto& [levels, deliverables] : {std::pair{125, R"([{"path":"a.md","source":"agent"}])"},
                                             std::pair{126, "null"}, std::pair{200, "null"}}) {
    SCOPED_TRACE(levels);
    // The nesting sits under "x", a key the reader does not know, so values it skips have to count
    // towards the depth as well. The update needs no condition, as there is a single message.
    sql(R"(UPDATE session_messages SET deliverables = '[{"path":"a.md","source":"agent","x":)" +
        qz::testing::nested_arrays(levels) + "}]'");
    // The message itself is returned in each case. Where the list reads, the unknown key is left
    // out of the reply.
    EXPECT_EQ(call_ok("load_session_messages", R"({"sessionId":"s"})").body,
              R"([{"id":"m1","role":"assistant","content":"c","timestamp":"t","thinkingContent":null,"sortOrder":0,)"
              R"("multiAgentDelegations":0,"deliverables":)" + std::string(deliverables) + "}]");
  }
}

// Saving replaces the transcript and stores empty deliverables as NULL;
// owned sessions are refused in the short form; the retention sweep keeps
// everything for absurd retentions.
TEST_F(SessionHistoryBridgeTest, TranscriptSavesLoadsAndExpires) {
  // The old close time matters at the end, where the retention sweep compares against it.
  add_session("s", "closed_at = '2020-01-01T00:00:00+00:00'");
  // Leaves out the optional keys, which load as null thinking content, 0 delegations and null
  // deliverables.
  const std::string minimal = R"({"id":"m1","role":"user","content":"hi","timestamp":"t1","sortOrder":2})";
  // Carries every key and one the reader does not know, which is ignored and not stored.
  const std::string full =
      R"({"id":"m2","role":"assistant","content":"yo","timestamp":"t2","thinkingContent":"hmm","sortOrder":1,)"
      R"("multiAgentDelegations":3,"deliverables":[{"path":"a.md","source":"agent"}],"newerKey":true})";
  // A message may also be an array with its values in field order: here null is the thinking
  // content, 3 the sort order, 0 the delegations and [] the deliverables.
  const std::string empty_list = R"(["m3","user","x","t3",null,3,0,[]])";
  EXPECT_EQ(call_ok("save_session_messages",
                    R"({"sessionId":"s","messages":[)" + minimal + "," + full + "," + empty_list + "]}")
                .body,
            "null");
  EXPECT_THAT(rows("SELECT id, deliverables FROM session_messages ORDER BY id"),
              ElementsAre("m1|NULL", R"(m2|[{"path":"a.md","source":"agent"}])", "m3|NULL"));
  // Saved with sort orders 2, 1 and 3, the messages load as m2, m1, m3: the order comes from
  // sortOrder, not from the request.
  EXPECT_EQ(call_ok("load_session_messages", R"({"sessionId":"s"})").body,
            R"([{"id":"m2","role":"assistant","content":"yo","timestamp":"t2","thinkingContent":"hmm","sortOrder":1,)"
            R"("multiAgentDelegations":3,"deliverables":[{"path":"a.md","source":"agent"}]},)"
            R"({"id":"m1","role":"user","content":"hi","timestamp":"t1","thinkingContent":null,"sortOrder":2,)"
            R"("multiAgentDelegations":0,"deliverables":null},)"
            R"({"id":"m3","role":"user","content":"x","timestamp":"t3","thinkingContent":null,"sortOrder":3,)"
            R"("multiAgentDelegations":0,"deliverables":null}])");
  // Loading an unknown session gives an empty transcript, whereas saving to one, further down, is
  // refused.
  EXPECT_EQ(call_ok("load_session_messages", R"({"sessionId":"unknown"})").body, "[]");
  // The sort order must be a whole number. The request fails as a whole, and the three messages
  // saved before stay, as the sweep's count shows later.
  EXPECT_NE(call("save_session_messages", R"({"sessionId":"s","messages":[{"id":"m","role":"r","content":"c",)"
                                          R"("timestamp":"t","sortOrder":1.5}]})")
                .status,
            200);
  EXPECT_NE(call("save_session_messages", R"({"sessionId":"nope","messages":[)" + minimal + "]}").status, 200);

  own_by_orchestration(kOwned);
  // Refused even with no messages to write. The id has no stored row, so the ownership check has
  // to answer before a missing session is noticed.
  EXPECT_THAT(call("save_session_messages", R"({"sessionId":")" + std::string(kOwned) + R"(","messages":[]})").body,
              HasSubstr("An orchestration-owned session cannot be persisted to history"));
  EXPECT_THAT(call("load_session_messages", R"({"sessionId":")" + std::string(kOwned) + R"("})").body,
              HasSubstr("An orchestration-owned session cannot be loaded from history"));

  // Reaches back some 273,000 years, further than a four-digit year can express. The answer must
  // be "nothing expired", not an error or a wrapped date that deletes everything. It runs before
  // the sweep with 0 days, while there are still messages to lose.
  EXPECT_EQ(call_ok("cleanup_expired_session_logs", R"({"retentionDays":100000000})").body, "0");
  EXPECT_NE(call("cleanup_expired_session_logs", R"({"retentionDays":-1})").status, 200);
  // With 0 days any session closed before now has expired. The answer counts the three messages,
  // not the one session.
  EXPECT_EQ(call_ok("cleanup_expired_session_logs", R"({"retentionDays":0})").body, "3");
  EXPECT_EQ(call_ok("save_session_messages", R"({"sessionId":"s","messages":[]})").body, "null");
}

// Search matches '%', '_' and '\' literally, cuts long contents to 200 bytes
// on a character boundary, skips open sessions and hides owned sessions.
TEST_F(SessionHistoryBridgeTest, SearchEscapesItsPatternAndCutsSnippets) {
  add_session("s");
  add_session("open", "status = 'connected'");
  add_session(std::string(kOwned));
  own_by_orchestration(kOwned);
  // Exactly at the limit, so it must come back whole and without dots.
  const std::string exact(200, 'a');
  // The two-byte character takes bytes 200 and 201. A cut at 200 would split it, so the snippet
  // ends after the 199 'b' and the dots follow.
  const std::string cut = std::string(199, 'b') + "\xC3\xA9" + "tail";
  // 'axb' and '500' are decoys: they would match the queries "a_b" and "50%" if '_' and '%' were
  // wildcards. The open and the owned session hold 'a_b' too, so the first query also checks that
  // both are left out.
  sql("INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES "
      "('axb', 's', 'user', 'axb', '1'), ('a_b', 's', 'user', 'a_b', '2'), ('500', 's', 'user', '500', '3'),"
      "('50%', 's', 'user', '50%', '4'), ('slash', 's', 'user', 'c:\\dir', '5'),"
      "('exact', 's', 'user', '" + exact + "', '6'), ('cut', 's', 'user', '" + cut + "', '7'),"
      "('open', 'open', 'user', 'a_b', '8'), ('owned', '" + std::string(kOwned) + "', 'user', 'a_b', '9')");
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // The third query passes through two layers of escaping: four backslashes here are two in the
  // JSON and one in the search text, which then finds the backslash in c:\dir. The fourth shows
  // that case is ignored.
  const Case cases[] = {
      {"a_b", {"a_b"}}, {"50%", {"50%"}}, {"\\\\d", {"slash"}}, {"AXB", {"axb"}}, {"zzz", {}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.query);
    auto body = call_ok("search_session_messages",
                        R"({"projectPath":")" + project() + R"(","query":")" + test_case.query + R"("})")
                    .body;
    std::vector<std::string> ids;
    // Collects the ids from the raw reply. The search goes on one character after each hit, so it
    // moves forward and ends when no key is left.
    for (std::size_t at = body.find(R"("messageId":")"); at != std::string::npos;
         at = body.find(R"("messageId":")", at + 1)) {
      // 13 is the length of the searched text, from the quote before messageId to the quote that
      // opens its value.
      const auto start = at + 13;
      ids.push_back(body.substr(start, body.find('"', start) - start));
    }
    EXPECT_EQ(ids, test_case.ids) << body;
  }
  // An empty query matches every message, so one reply holds both long contents and would also
  // show the open and the owned one.
  auto all = call_ok("search_session_messages", R"({"projectPath":")" + project() + R"(","query":""})").body;
  EXPECT_THAT(all, HasSubstr(R"({"sessionId":"s","sessionName":"Name s","messageId":"cut","role":"user",)"
                             R"("contentSnippet":")" + std::string(199, 'b') + R"(...","timestamp":"7"})"));
  EXPECT_THAT(all, HasSubstr(R"("contentSnippet":")" + exact + R"(","timestamp":"6")"));
  EXPECT_THAT(all, Not(HasSubstr(R"("messageId":"open")")));
  EXPECT_THAT(all, Not(HasSubstr(R"("messageId":"owned")")));
}

// Bulk deletion skips live sessions (by row or by registry), deletes the
// rest once, removes a clean worktree with its merged branch and keeps an
// unmerged, a missing and the checked-out branch and a checkout with unsaved
// work; an owned id refuses the whole request.
TEST_F(SessionHistoryBridgeTest, BulkDeletionSkipsLiveSessionsAndCleansUp) {
  // An empty request succeeds with every count at zero.
  EXPECT_EQ(call_ok("delete_persisted_sessions", R"({"sessionIds":[]})").body,
            R"({"deleted":0,"skippedOpen":0,"worktreesRemoved":0,"worktreesKept":0,"branchesDeleted":0,)"
            R"("branchesKeptUnmerged":[]})");
  qz::testing::ScopedTempDir checkouts;
  const fs::path worktree = checkouts.path() / "merged-wt";
  // The new branch starts at HEAD and gets no commit of its own, so it counts as merged.
  sandbox_.repo().git("worktree add -q -b merged " + qz::testing::shell_quote(worktree.string()));
  sandbox_.repo().git("branch ahead");
  // Gives "ahead" a commit the main checkout does not have. The last checkout returns to the
  // branch used before, so that "ahead" is neither checked out nor merged.
  sandbox_.repo().git("checkout -q ahead");
  sandbox_.repo().write("ahead.txt", "x\n");
  sandbox_.repo().git("add ahead.txt");
  sandbox_.repo().git("commit -q -m ahead");
  sandbox_.repo().git("checkout -q -");
  const fs::path dirty = checkouts.path() / "dirty-wt";
  sandbox_.repo().git("worktree add -q -b dirty-branch " + qz::testing::shell_quote(dirty.string()));
  // An untracked file is enough to count as unsaved work. The stream is a temporary, closed at the
  // end of the statement, so the content is on disk before the deletion runs.
  std::ofstream(dirty / "unsaved.txt") << "work\n";
  // A checkout whose folder was deleted by hand: git still registers it, and
  // its merged branch goes all the same.
  const fs::path gone = checkouts.path() / "gone-wt";
  sandbox_.repo().git("worktree add -q -b gone-branch " + qz::testing::shell_quote(gone.string()));
  fs::remove_all(gone);
  add_session("gone", "isolation = 'worktree', worktree_path = '" + gone.string() + "', branch = 'gone-branch'");
  add_session("done", "isolation = 'worktree', worktree_path = '" + worktree.string() + "', branch = 'merged'");
  add_session("dirty", "isolation = 'worktree', worktree_path = '" + dirty.string() + "', branch = 'dirty-branch'");
  // The branch's name depends on how git is set up, so it is asked for. The trailing newline has
  // to go, as the name is used in SQL and in the expected reply.
  std::string current = sandbox_.repo().git_output("symbolic-ref --short HEAD");
  current.erase(current.find_last_not_of('\n') + 1);
  // The dates of unmerged, vanished and current fall from newest to oldest, the same order in
  // which the request names them and the reply lists their branches.
  add_session("unmerged", "branch = 'ahead', created_at = '2026-01-03'");
  add_session("vanished", "branch = 'no-such-branch', created_at = '2026-01-02'");
  add_session("current", "branch = '" + current + "', created_at = '2025-12-31'");
  add_session("live", "status = 'connected'");
  // Its row is closed; being live shows in the registry alone. The session before it is the
  // opposite case, live by its row.
  add_session("registered");
  register_live("registered");
  sql("INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m', 'done', 'u', 'c', 't')");

  own_by_orchestration(kOwned);
  // "done" could be deleted and comes first, yet all eight rows must remain: ownership is checked
  // for the whole request before anything is removed.
  auto refused = call("delete_persisted_sessions", R"({"sessionIds":["done",")" + std::string(kOwned) + R"("]})");
  EXPECT_THAT(refused.body, HasSubstr("An orchestration-owned session cannot be deleted"));
  EXPECT_THAT(rows("SELECT count(*) FROM sessions"), ElementsAre("8"));

  // Deleted are done, unmerged, dirty, vanished, current and gone, with the repeated "done"
  // counted once. Skipped counts each mention: live twice and registered once. "missing" appears
  // in no count.
  EXPECT_EQ(call_ok("delete_persisted_sessions",
                    R"({"sessionIds":["done","done","live","live","registered","unmerged","missing","dirty","vanished",)"
                    R"("current","gone"]})")
                .body,
            R"({"deleted":6,"skippedOpen":3,"worktreesRemoved":1,"worktreesKept":1,"branchesDeleted":2,)"
            R"("branchesKeptUnmerged":["ahead","no-such-branch",")" + current + R"("]})");
  EXPECT_THAT(rows("SELECT id FROM sessions ORDER BY id"), ElementsAre("live", "registered"));
  // The message stored for "done" went with its session.
  EXPECT_THAT(rows("SELECT count(*) FROM session_messages"), ElementsAre("0"));
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_EQ(sandbox_.repo().git_output("branch --list merged"), "");
  // The deleted branches are merged and gone-branch. The checkout already missing from disk counts
  // neither as removed nor as kept.
  EXPECT_EQ(sandbox_.repo().git_output("branch --list gone-branch"), "");
  EXPECT_NE(sandbox_.repo().git_output("branch --list ahead"), "");
  // A checkout with unsaved work stays, and so does its branch.
  EXPECT_TRUE(fs::exists(dirty / "unsaved.txt"));
  // Not named among the unmerged branches in the reply either: it stays because its checkout does.
  EXPECT_NE(sandbox_.repo().git_output("branch --list dirty-branch"), "");
}

// The single deletion refuses a live row, deletes closed and errored ones,
// accepts unknown ids and refuses owned ones in the short form.
TEST_F(SessionHistoryBridgeTest, SingleDeletionRefusesLiveRows) {
  // Here the row's status alone makes the session live; nothing is registered.
  add_session("live", "status = 'connected'");
  add_session("errored", "status = 'errored'");
  EXPECT_THAT(call("delete_persisted_session", R"({"sessionId":"live"})").body,
              HasSubstr("Cannot delete live session live; close it first"));
  EXPECT_EQ(call_ok("delete_persisted_session", R"({"sessionId":"errored"})").body, "null");
  // Deleting what is not there counts as done, so repeating a deletion does no harm.
  EXPECT_EQ(call_ok("delete_persisted_session", R"({"sessionId":"unknown"})").body, "null");
  own_by_orchestration(kOwned);
  EXPECT_THAT(call("delete_persisted_session", R"({"sessionId":")" + std::string(kOwned) + R"("})").body,
              HasSubstr("An orchestration-owned session cannot be deleted"));
  // The refused row is still there, and the errored one is gone.
  EXPECT_THAT(rows("SELECT id FROM sessions"), ElementsAre("live"));
}

}  // namespace
}  // namespace qz::lib::session_history_bridge_test

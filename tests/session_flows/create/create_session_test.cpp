// create_session end to end: a temporary git repository, the fake Claude
// CLI as ~/.local/bin/claude, the real main database and the real worktree
// code. What a refused or failed start leaves behind is checked on disk, in
// git and in the database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "agents/session_tables/lifecycle_transitions.hpp"
#include "core/app_error.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/session_rows.hpp"
#include "support/result_matchers.hpp"

namespace qz::session_flows {
namespace create_session_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using qz::testing::LiveSessionSandbox;

// Its first eight characters, 6f1c2b3a, turn up in the names of the branches made for it.
constexpr const char* kSessionId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// A failed read marks the test as failed and gives an empty list, so a caller that expects no rows
// cannot pass by accident.
std::vector<storage::PersistedSession> stored_sessions(LiveSessionSandbox& sandbox) {
  auto rows = storage::list_session_rows(*sandbox.state().database);
  EXPECT_TRUE(rows.has_value());
  return rows.has_value() ? *rows : std::vector<storage::PersistedSession>{};
}

// ASSERT_TRUE returns from this helper alone, so after bad SQL the calling test is marked failed
// but goes on.
void run_sql(LiveSessionSandbox& sandbox, const std::string& sql) {
  auto done = sandbox.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
    auto ran = connection.execute_batch(sql);
    if (!ran.has_value()) return fail(AppError::database(ran.error().message));
    return {};
  });
  ASSERT_TRUE(done.has_value()) << sql;
}

// The worktree paths git lists for the project (the checkout itself first).
std::vector<std::string> git_worktrees(const LiveSessionSandbox& sandbox) {
  auto registry = sandbox.repo().git_output("worktree list --porcelain");
  std::vector<std::string> paths;
  std::size_t start = 0;
  // Skips the nine characters of "worktree " and takes the rest of the line. For "worktree /tmp/p"
  // the newline is at 15, so substr(9, 6) gives "/tmp/p".
  while ((start = registry.find("worktree ", start)) != std::string::npos) {
    const auto end = registry.find('\n', start);
    paths.push_back(registry.substr(start + 9, end - start - 9));
    // Goes on from the end of the line, so a path that itself contains "worktree " is not counted
    // twice.
    start = end;
  }
  return paths;
}

// The pattern refs/heads/qz has no wildcard, so git matches the refs below it, and the short
// format gives names such as "qz/6f1c2b3a-session-1". No branches means empty output and an empty
// list.
std::vector<std::string> qz_branches(const LiveSessionSandbox& sandbox) {
  const auto listed = sandbox.repo().git_output("for-each-ref --format='%(refname:short)' refs/heads/qz");
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < listed.size()) {
    const auto end = listed.find('\n', start);
    if (end == std::string::npos) break;
    names.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool agent_running(LiveSessionSandbox& sandbox, const std::string& id) {
  // Kept in a named variable because the coroutine reads its captures from the lambda object,
  // which must live until block_on returns.
  auto check = [&]() -> boost::asio::awaitable<bool> {
    auto agents = co_await sandbox.state().live_agents.lock();
    const auto found = agents->find(id);
    // The lookup is tested first, so an id without a live entry gives false and is not
    // dereferenced.
    co_return found != agents->end() && found->second->is_running();
  };
  return qz::testing::block_on(sandbox.runtime().executor(), check());
}

// Sets just the project and the isolation; the tests add what they need, and without a requested
// id the session gets one of its own.
CreateSessionRequest worktree_request(const LiveSessionSandbox& sandbox) {
  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.isolation = "worktree";
  return request;
}

// Nothing of a refused or rolled-back start is left: no row, no live
// entry, no worktree and (unless something still holds it) no branch.
void expect_nothing_left(LiveSessionSandbox& sandbox, bool branch_kept = false) {
  EXPECT_TRUE(stored_sessions(sandbox).empty());
  EXPECT_TRUE(sandbox.state().live_sessions.lock()->empty());
  // Git lists the project's own checkout too, so one path means that no session worktree is left.
  EXPECT_EQ(git_worktrees(sandbox).size(), 1u);
  EXPECT_EQ(qz_branches(sandbox).size(), branch_kept ? 1u : 0u);
}

// A worktree session starts its agent in its own checkout on a qz/ branch,
// reports the five stages in order and is stored connected.
TEST(CreateSession, AWorktreeSessionConnectsInItsOwnCheckout) {
  LiveSessionSandbox sandbox;
  auto request = worktree_request(sandbox);
  // The name is cut down for the branch: lower case, with punctuation and spaces turned into
  // single hyphens and none at the end, which gives "fix-login-page".
  request.name = "Fix: Login Page!!";
  // The same id as kSessionId in upper case and braces; the session must come back under the plain
  // lower-case form, or the lookups by kSessionId below would miss it.
  request.requested_session_id = "{6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B}";
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  EXPECT_EQ(created->id, kSessionId);
  EXPECT_EQ(created->status, "connected");
  EXPECT_EQ(created->isolation, "worktree");
  // Made of "qz/", the first eight characters of the id and the shortened name.
  EXPECT_EQ(created->branch, "qz/6f1c2b3a-fix-login-page");
  ASSERT_TRUE(created->worktree_path.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*created->worktree_path));
  EXPECT_THAT(git_worktrees(sandbox), ::testing::Contains(*created->worktree_path));
  EXPECT_TRUE(created->base_tree_sha.has_value());
  // The result writes UTC as "Z" while the stored row, checked below, writes it as "+00:00".
  EXPECT_THAT(created->created_at, ::testing::EndsWith("Z"));

  // The event name ends in the session's id, so progress is looked up per session. The payloads
  // are compared as whole strings, so a change in key order or in a percentage fails here.
  EXPECT_THAT(sandbox.events().payloads_of(std::string("session-start-progress-") + kSessionId),
              ElementsAre(R"({"percent":5,"stage":"Checking agent"})",
                          R"({"percent":25,"stage":"Preparing workspace"})",
                          R"({"percent":42,"stage":"Starting agent"})",
                          R"({"percent":95,"stage":"Finalizing session"})", R"({"percent":100,"stage":"Ready"})"));

  const auto rows = stored_sessions(sandbox);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "connected");
  EXPECT_EQ(rows[0].isolation, "worktree");
  EXPECT_EQ(rows[0].worktree_path, created->worktree_path);
  EXPECT_EQ(rows[0].branch, created->branch);
  EXPECT_EQ(rows[0].agent_id, "claude_code");
  EXPECT_THAT(rows[0].created_at, ::testing::EndsWith("+00:00"));
  // Looks at the live agent itself, since a row saying "connected" does not prove that a process
  // is running.
  EXPECT_TRUE(agent_running(sandbox, kSessionId));

  // The same id again is refused while it lives.
  auto again = sandbox.create(request);
  EXPECT_THAT(again, qz::testing::HasError("A session with the requested id already exists"));
}

// A shared session needs no repository features and is named after the
// sessions of its project.
TEST(CreateSession, ASharedSessionIsNamedAfterItsProjectsSessions) {
  LiveSessionSandbox sandbox;
  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  auto first = sandbox.create(request);
  ASSERT_THAT(first, qz::testing::IsOk());
  // The request is sent again unchanged. It names no id, so it gets a fresh one instead of being
  // refused as a duplicate.
  auto second = sandbox.create(request);
  ASSERT_THAT(second, qz::testing::IsOk());
  EXPECT_EQ(first->name, "Session 1");
  EXPECT_EQ(second->name, "Session 2");
  EXPECT_EQ(second->isolation, "shared");
  EXPECT_EQ(second->worktree_path, std::nullopt);
  EXPECT_EQ(second->branch, std::nullopt);
  EXPECT_NE(first->id, second->id);

  // With the approval server's port the agent starts with its hooks.
  sandbox.state().approval_broker->publish_approval_port(1);
  // The third start runs with a published port, and its visible effect is the hook script in the
  // sandbox's home.
  auto hooked = sandbox.create(request);
  ASSERT_THAT(hooked, qz::testing::IsOk());
  EXPECT_EQ(hooked->status, "connected");
  EXPECT_TRUE(std::filesystem::exists(sandbox.home() / ".quillarbor" / "approval-hook.sh"));
}

// Every refusal comes before anything is written or made.
TEST(CreateSession, RefusalsLeaveNothingBehind) {
  struct Case {
    const char* what;
    // The last argument is a place for a lifecycle claim that has to outlive the call, which the
    // "claim" case uses.
    std::function<void(CreateSessionRequest&, LiveSessionSandbox&, std::optional<agents::SessionLifecycleClaim>&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"id", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.requested_session_id = " 123 "; },
       "requestedSessionId must be a valid UUID"},
      {"isolation", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.isolation = "Worktree"; },
       "isolation must be either `shared` or `worktree`"},
      {"effort", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.effort = "x-high"; },
       "targetEffortOverride must be a non-empty alphabetic effort label."},
      {"model", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.model = "claude sonnet"; },
       "targetModelOverride must be a non-empty model ID without whitespace."},
      {"initial context", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) {
         // The base request is for a worktree, where initial context is allowed, so the isolation
         // has to be taken out to reach this refusal.
         r.isolation = std::nullopt;
         r.initial_context = "notes";
       },
       "initialContext is only allowed for a fresh isolated worktree session."},
      {"purpose", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.orchestration_purpose = "agent_turn"; },
       "Orchestration session purpose requires an explicit owner"},
      {"review", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.expected_source_head_sha = "abc"; },
       "The isolated-workspace source review is incomplete. Review the project again."},
      {"team", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.team_slot = 1; },
       "teamRunId and teamSlot must be supplied together."},
      {"claim", [](CreateSessionRequest& r, LiveSessionSandbox& sandbox, auto& held) {
         // The id is fixed so that the claim and the request concern the same session; a generated
         // one would not collide.
         r.requested_session_id = kSessionId;
         auto claimed = agents::begin_session_lifecycle_transition(sandbox.state().lifecycle_transitions, kSessionId);
         ASSERT_TRUE(claimed.has_value());
         // Moved out to the caller's variable, since a local claim would be destroyed when the
         // lambda returns, before the session is created.
         held.emplace(std::move(*claimed));
       },
       std::string("A lifecycle transition is already in progress for session ") + kSessionId},
      {"team agent",
       [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) {
         // Both team fields are given, which passes the pairing check, but the agent is left as it
         // was and is not Codex.
         r.team_run_id = "run-1";
         r.team_slot = 1;
       },
       "Team workers must use the Codex agent."},
      {"team run",
       [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) {
         // With Codex chosen the agent check passes, and the run id is what fails, as a new
         // sandbox has no such run.
         r.agent_id = agents::AgentId::kCodex;
         r.team_run_id = "run-1";
         r.team_slot = 1;
       },
       "Unknown Team run run-1"},
      {"superseded row", [](CreateSessionRequest& r, LiveSessionSandbox&, auto&) { r.superseded_session_id = " old "; },
       "Recovery source session old was not found"},
      {"missing CLI",
       [](CreateSessionRequest&, LiveSessionSandbox& sandbox, auto&) { sandbox.install_claude(std::nullopt); },
       "Agent binary not found: "},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // A new sandbox for every case, so nothing a case changes, such as the removed CLI, reaches
    // the next one.
    LiveSessionSandbox sandbox;
    // Declared after the sandbox and so destroyed before it, because the claim was taken from a
    // table in the sandbox's state.
    std::optional<agents::SessionLifecycleClaim> held;
    auto request = worktree_request(sandbox);
    each.change(request, sandbox, held);
    auto created = sandbox.create(request);
    ASSERT_FALSE(created.has_value());
    // Compares the beginning only, since some texts go on with details, as the one for the missing
    // binary does after its colon.
    EXPECT_THAT(created.error(), StartsWith(each.error));
    expect_nothing_left(sandbox);
  }
}

// A CLI that cannot be executed fails the start after the rows, the
// worktree and its branch were made: all three are taken away again, so the
// same session can be started once the CLI is fixed, and the error says why.
// (One that runs and ends at once is a started session whose exit its
// monitor reports.)
TEST(CreateSession, AnAgentThatCannotStartIsRolledBack) {
  LiveSessionSandbox sandbox;
  const auto script = sandbox.home() / "broken-claude";
  // The script exists, so this is not the missing-binary refusal, but its interpreter does not,
  // and running it fails. The temporary stream is closed at the end of the statement, so the file
  // is complete before it is installed.
  std::ofstream(script) << "#!/nonexistent/interpreter\n";
  sandbox.install_claude(script);
  auto request = worktree_request(sandbox);
  request.requested_session_id = kSessionId;
  auto created = sandbox.create(request);
  ASSERT_FALSE(created.has_value());
  EXPECT_THAT(created.error(), StartsWith("Spawn failed: "));
  expect_nothing_left(sandbox);
  // Starting again under the same id shows that the rollback was thorough: a leftover row, live
  // entry or branch of that id would stand in the way.
  sandbox.install_claude(qz::testing::fake_claude_script());
  EXPECT_THAT(sandbox.create(request), qz::testing::IsOk());
}

// Each durable step fails in turn: the fatal ones end the start and take
// the rows, the worktree and its fresh branch back, the others only log.
TEST(CreateSession, DurableStepFailuresFollowTheirRules) {
  // The same fault can be fatal or not depending on the isolation: a shared session goes on
  // without its row or base tree, a worktree session does not.
  struct Case {
    const char* what;
    // Holds the trigger's timing, event and table. "UPDATE OF" a column fires just for statements
    // that set that column, which is how a single step is picked out.
    const char* trigger;  // the statement the fault is injected into
    bool worktree;
    bool resume;
    std::string error;  // empty: the start goes on
  };
  const std::vector<Case> cases = {
      {"row, shared", "BEFORE INSERT ON sessions", false, false, ""},
      {"row, worktree", "BEFORE INSERT ON sessions", true, false, "Could not durably create the session: "},
      {"base tree, shared", "BEFORE UPDATE OF base_tree_sha ON sessions", false, false, ""},
      {"base tree, worktree", "BEFORE UPDATE OF base_tree_sha ON sessions", true, false,
       "Could not durably save the session base tree: "},
      {"worktree binding", "BEFORE UPDATE OF worktree_path ON sessions", true, false,
       "Could not durably bind the isolated workspace: "},
      {"open flag", "BEFORE UPDATE OF was_open ON sessions", true, false, ""},
      {"resume id", "BEFORE UPDATE OF cli_session_id ON sessions", true, true, ""},
      {"activity flag", "BEFORE UPDATE OF had_activity ON sessions", true, true, ""},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    LiveSessionSandbox sandbox;
    // For "open flag" this reads CREATE TRIGGER injected_fault BEFORE UPDATE OF was_open ON
    // sessions BEGIN ... END. RAISE(ABORT) undoes the statement that fired it and returns the
    // given text as its error.
    run_sql(sandbox, std::string("CREATE TRIGGER injected_fault ") + each.trigger +
                         " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    CreateSessionRequest request;
    request.project_path = sandbox.project().string();
    if (each.worktree) request.isolation = "worktree";
    if (each.resume) request.resume_cli_session_id = "9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a";
    auto created = sandbox.create(request);
    // For the steps that merely log, the session must still connect; there is no rollback to
    // check, so the case ends here.
    if (each.error.empty()) {
      ASSERT_THAT(created, qz::testing::IsOk());
      EXPECT_EQ(created->status, "connected");
      continue;
    }
    ASSERT_FALSE(created.has_value());
    EXPECT_THAT(created.error(), StartsWith(each.error));
    // Ties the failure to the trigger, so a start that broke for another reason at the same step
    // does not pass.
    EXPECT_THAT(created.error(), HasSubstr("injected fault"));
    run_sql(sandbox, "DROP TRIGGER injected_fault");
    expect_nothing_left(sandbox);
  }
}

// A recovery takes over the superseded session's stored identity and
// retires it; when the new start is refused, the source is restored.
TEST(CreateSession, ARecoveryRetiresItsSourceAndARefusedOneRestoresIt) {
  LiveSessionSandbox sandbox;
  // The source row is idle, open and pinned. The pin is the part of its identity that can be
  // followed into the new session.
  run_sql(sandbox, "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, was_open, is_pinned) "
                   "VALUES ('old', 'Old', '" + sandbox.project().string() + "', 'idle', '2024-01-01', 'shared', 1, 1)");
  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.superseded_session_id = "old";
  request.resume_cli_session_id = "9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a";

  SessionCreationHooks refuse;
  // Refuses whatever it is asked. It runs late in the start, when the source has already been
  // retired, so this refusal exercises the restoring.
  refuse.final_disk_admission = [](const std::filesystem::path&, std::string_view, const std::optional<std::string>&,
                                   const std::optional<std::string>&) -> Result<void, std::string> {
    return fail(std::string("lowDiskSpace:{}"));
  };
  EXPECT_THAT(sandbox.create(request, refuse), qz::testing::HasError("lowDiskSpace:{}"));
  auto rows = stored_sessions(sandbox);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "old");
  // Back to "idle" from the closed state that a successful recovery leaves, and the single row
  // shows that the new session's own row is gone.
  EXPECT_EQ(rows[0].status, "idle");
  EXPECT_TRUE(rows[0].is_pinned);

  // The same request without the refusing hook; it can succeed because the refused attempt left
  // the source as it was.
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  // The request says nothing about a pin, so this value comes from the superseded row.
  EXPECT_TRUE(created->is_pinned);
  rows = stored_sessions(sandbox);
  ASSERT_EQ(rows.size(), 2u);
  // Rows are told apart by id, so the test does not depend on the order in which they are listed.
  for (const auto& row : rows) {
    if (row.id == "old") {
      EXPECT_EQ(row.status, "closed");
    } else {
      EXPECT_EQ(row.cli_session_id, "9d8e7f6a-5b4c-4d3e-8f2a-1b0c9d8e7f6a");
      EXPECT_TRUE(row.had_activity);
    }
  }
}

// A refused final admission takes the provisional session apart and passes
// the refusal on; when the branch cannot go, the report says what stayed.
TEST(CreateSession, ARefusedFinalAdmissionIsRolledBack) {
  const std::string low_disk = R"(lowDiskSpace:{"destinationPath":"/x","availableBytes":1})";
  SessionCreationHooks refuse;
  // Captures the text by value, so the hook can be used in several of the blocks below without
  // relying on the local string.
  refuse.final_disk_admission = [low_disk](const std::filesystem::path&, std::string_view,
                                           const std::optional<std::string>&,
                                           const std::optional<std::string>&) -> Result<void, std::string> {
    return fail(low_disk);
  };
  {
    SCOPED_TRACE("shared");
    LiveSessionSandbox sandbox;
    CreateSessionRequest request;
    request.project_path = sandbox.project().string();
    // The refusal must come back as it was given, with no rollback report around it, because
    // everything could be removed.
    EXPECT_THAT(sandbox.create(request, refuse), qz::testing::HasError(low_disk));
    expect_nothing_left(sandbox);
  }
  {
    SCOPED_TRACE("worktree");
    LiveSessionSandbox sandbox;
    EXPECT_THAT(sandbox.create(worktree_request(sandbox), refuse), qz::testing::HasError(low_disk));
    expect_nothing_left(sandbox);
  }
  {
    SCOPED_TRACE("branch still named by a stored session");
    LiveSessionSandbox sandbox;
    SessionCreationHooks refuse_after_claim;
    // Captures by reference, which holds because the hook is used within this block. It needs the
    // sandbox to learn the branch, which does not exist before the start has made it.
    refuse_after_claim.final_disk_admission = [&](const std::filesystem::path&, std::string_view,
                                                  const std::optional<std::string>&,
                                                  const std::optional<std::string>&) -> Result<void, std::string> {
      std::string branch;
      for (const auto& [id, live] : *sandbox.state().live_sessions.lock()) branch = live.branch.value_or("");
      // A second stored session now names the same branch, so the rollback has to keep the branch
      // although this start created it.
      run_sql(sandbox, "INSERT INTO sessions (id, name, project_path, status, created_at, branch) VALUES ('old', "
                       "'old', '/p', 'closed', '2024-01-01', '" + branch + "')");
      return fail(low_disk);
    };
    auto request = worktree_request(sandbox);
    request.requested_session_id = kSessionId;
    auto created = sandbox.create(request, refuse_after_claim);
    ASSERT_FALSE(created.has_value());
    // An incomplete rollback replaces the plain refusal with a code, a colon and a JSON report
    // that repeats the code.
    EXPECT_THAT(created.error(), StartsWith(R"(sessionStartRollbackIncomplete:{"code":"sessionStartRollbackIncomplete",)"));
    EXPECT_THAT(created.error(), HasSubstr(std::string(R"("sessionId":")") + kSessionId));
    // The session had no name, so the branch takes its "session-1" from the default "Session 1".
    // The flags read: own row undone, worktree gone, branch kept.
    EXPECT_THAT(created.error(), HasSubstr(R"("branch":"qz/6f1c2b3a-session-1","durableRollbackComplete":true,)"
                                           R"("worktreeRemoved":true,"branchRemoved":false})"));
    // Git must agree with the report: just the project's checkout is listed, and the branch is
    // still there.
    EXPECT_EQ(git_worktrees(sandbox).size(), 1u);
    EXPECT_THAT(qz_branches(sandbox), ElementsAre("qz/6f1c2b3a-session-1"));
  }
  {
    SCOPED_TRACE("branch started from the upstream, ahead of HEAD");
    LiveSessionSandbox sandbox;
    const auto& repo = sandbox.repo();
    const std::string upstream = (sandbox.home() / "upstream.git").string();
    // A bare repository inside the sandbox's home serves as the remote, so the test needs no
    // network.
    repo.git("init -q --bare '" + upstream + "'");
    repo.git("remote add origin '" + upstream + "'");
    // The -u makes the pushed branch the upstream of the local one, which the lookup of
    // @{upstream} below relies on.
    repo.git("push -q -u origin HEAD");
    repo.git("commit -q --allow-empty -m ahead");
    repo.git("push -q origin HEAD");
    // Takes the local branch back by one commit after that commit was pushed, so the upstream is
    // one commit ahead of HEAD.
    repo.git("reset -q --hard HEAD~1");
    auto request = worktree_request(sandbox);
    // Asks git for the name, so the test does not depend on the default branch; for "main" it is
    // "origin/main". The output ends in a newline, which must go before the text can serve as a
    // ref.
    std::string tracked = repo.git_output("rev-parse --abbrev-ref '@{upstream}'");
    while (!tracked.empty() && tracked.back() == '\n') tracked.pop_back();
    request.new_worktree_from_ref = tracked;
    EXPECT_THAT(sandbox.create(request, refuse), qz::testing::HasError(low_disk));
    // The new branch holds a commit that HEAD lacks, so a test for "merged into HEAD" would keep
    // it. The session added nothing of its own, and the branch must go.
    expect_nothing_left(sandbox);
  }
}

}  // namespace create_session_test
}  // namespace qz::session_flows

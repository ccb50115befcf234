// A closed worktree session's preserved work through the shell bridge: a
// real session in its own worktree (the fake Claude Code CLI as its agent),
// a temporary repository and main database; its checkout discarded, its
// branch discarded, its checkout released after a merge, and an integrated
// session reconciled after a supervised integration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_store.hpp"
#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "language_services/language_service_manager.hpp"
#include "platform/process/process_identity.hpp"
#include "recall/harvester/recall_watchers.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/session_rows.hpp"
#include "support/block_on.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::lib::preserved_workspace_bridge_test {
namespace {

namespace fs = std::filesystem;

// Gives the text back as a JSON string literal, with its surrounding quotes. It serves both
// directions: path and branch values inside requests, and whole reply bodies, because a plain
// refusal is answered as one bare JSON string.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// Joins two fixtures: the bridge that call() sends commands through and a live-session sandbox
// with a real repository, database and worktrees. Tests act through the bridge, then check git,
// the file system, the session rows and the in-memory maps directly, so a reply that claims
// success without the change is caught.
class PreservedWorkspaceBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The base must be set up before anything is handed to app_. The commands then work on the
  // sandbox's own state, so rows written with sql() and live sessions edited by a test are the
  // ones they see.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    app_.state().manage(sandbox_.shared_state());
    // The gate is built over the sandbox's database and its worktree_lifecycle_gate, the same gate
    // the last test locks by hand, rather than over a second, independent one.
    app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*sandbox_.state().database,
                                                                       sandbox_.state().worktree_lifecycle_gate));
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app_.state().manage(std::make_shared<terminal::TerminalPool>());
  }

  [[nodiscard]] std::string project() const { return sandbox_.project().string(); }

  // The trimmed output of "git <args>" in `folder` ("" when it fails).
  static std::string git(const fs::path& folder, const std::string& args) {
    // Standard error is dropped and args are pasted in unquoted, so the shell splits them and they
    // must already be shell-ready. The folder is single-quoted, which keeps spaces intact but
    // requires a path without single quotes.
    const std::string command = "cd '" + folder.string() + "' && git " + args + " 2>/dev/null";
    // The deleter runs pclose, which waits for the command, so a commit or merge is finished
    // before the caller goes on. The exit status is not kept: a failed git shows up only through
    // later expectations.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  // What a test remembers of a session from the moment it was created. Requests send these copies
  // as expected values, so they still name the checkout and branch after both have been deleted.
  struct Session {
    std::string id;
    std::string branch;
    fs::path worktree;
    // The tree id recorded at creation. Reconciling compares it with the live session and the
    // stored run, so a test that alters one of them can restore it from here.
    std::string base_tree;
  };

  // An open worktree session whose branch carries one commit of its own.
  Session open_session_with_commit() {
    session_flows::CreateSessionRequest request;
    request.project_path = project();
    request.isolation = "worktree";
    auto created = sandbox_.create(request);
    // A fatal gtest assertion needs a void function, so a failed creation is recorded as a
    // non-fatal failure and the caller receives an empty Session.
    EXPECT_TRUE(created.has_value()) << (created.has_value() ? "" : created.error());
    if (!created.has_value()) return {};
    // The values are positional and must follow the field order of Session: id, branch, worktree,
    // base tree. A missing optional becomes an empty string.
    Session session{created->id, created->branch.value_or(""), created->worktree_path.value_or(""),
                    created->base_tree_sha.value_or("")};
    qz::testing::write_text_file(session.worktree / "feature.txt", "feature\n");
    git(session.worktree, "add feature.txt");
    // The author identity is passed on the command line, so the commit does not depend on any git
    // configuration of the machine. Without this commit the branch tip would equal its starting
    // point, and the stale-target and merge checks would have nothing to tell apart.
    git(session.worktree, "-c user.email=t@e -c user.name=t commit -q -m feature");
    return session;
  }

  // The same session, closed with its worktree and branch preserved.
  Session closed_session_with_commit() {
    Session session = open_session_with_commit();
    // Closing goes through the bridge command rather than a row update, so the tests start from
    // the state a real close leaves. The id is pasted in unescaped, here and in the other
    // requests, which suits ids without quotes or backslashes.
    auto closed = call("close_session", R"({"sessionId":")" + session.id + R"("})");
    EXPECT_EQ(closed.status, 200) << closed.body;
    EXPECT_TRUE(fs::exists(session.worktree));
    return session;
  }

  // Meant for names that exist. For an unknown one, plain rev-parse prints the name itself back,
  // so a check that a branch is gone uses --verify -q instead.
  std::string rev(const std::string& ref) const { return git(sandbox_.project(), "rev-parse " + ref); }

  // Scans the full row list and returns a copy of the match, or nullopt when no row has the id.
  // Closed sessions are in that list too, which lets the tests inspect a row after its session has
  // ended.
  std::optional<storage::PersistedSession> row_of(const std::string& id) {
    auto rows = storage::list_session_rows(*sandbox_.state().database);
    EXPECT_TRUE(rows.has_value());
    for (auto& row : *rows) {
      if (row.id == id) return row;
    }
    return std::nullopt;
  }

  // Source is the tip of the session's branch and target the commit the project's checkout is on,
  // both as a preview would have shown them. The branch is a parameter of its own, so a caller may
  // name another one than the session's.
  qz::testing::HttpReply discard_branch(const Session& session, const std::string& branch, const std::string& source,
                                        const std::string& target) {
    return call("discard_preserved_session_branch",
                fmt::format(R"({{"sessionId":"{}","expectedBranch":{},"expectedSourceSha":"{}","expectedTargetSha":"{}"}})",
                            session.id, quoted(branch), source, target));
  }

  qz::testing::HttpReply finalize(const Session& session, const std::string& source, const std::string& target_sha) {
    // The target branch is fixed to main, so target_sha has to be main's commit at the time of the
    // call. The doubled braces are fmt escapes for the literal braces of the JSON.
    return call("finalize_session_worktree_integration",
                fmt::format(R"({{"sessionId":"{}","expectedBranch":{},"expectedSourceSha":"{}","targetBranch":"main",)"
                            R"("expectedTargetSha":"{}"}})",
                            session.id, quoted(session.branch), source, target_sha));
  }

  void sql(const std::string& statement) {
    // The callback reports a failing statement itself, with its text, and then returns success.
    // The assertion after it therefore covers only with_connection, and it leaves this helper, not
    // the calling test.
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }

  // An active supervised integration run of `session` at its verified
  // clean-up boundary, revision 1.
  void add_cleanup_run(const Session& session, const std::string& source_tip) {
    // The payload and the columns of the row describe the same run twice and have to agree. Their
    // status words differ: the payload says "cleaning" in phase "cleanup", while the column says
    // "active". Paths and branch go in raw, so they must hold no quotes or backslashes.
    const std::string payload = fmt::format(
        R"({{"id":"run-1","sessionId":"{0}","projectPath":"{1}","worktreePath":"{2}","sourceBranch":"{3}",)"
        R"("baseBranch":"main","intent":"finish_branch","phase":"cleanup","status":"cleaning",)"
        R"("sessionBaseTreeSha":"{4}","integrationVerified":true,"integratedSourceTip":"{5}",)"
        R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-03T00:00:00.000Z"}})",
        session.id, project(), session.worktree.string(), session.branch, session.base_tree, source_tip);
    // Placeholders 1 and 3 are the paths as the session knows them, 2 and 4 their canonical forms
    // for the key columns. On a machine whose temporary folder is reached through a link the two
    // forms differ, so they must not be swapped. The checkout has to exist here, since
    // fs::canonical fails on a missing path.
    sql(fmt::format(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
        "session_base_tree_sha, intent, status, payload_json, created_at, updated_at) VALUES ('run-1', 1, 1, '{0}', "
        "'{0}', '{1}', '{2}', '{3}', '{4}', '{5}', 'main', '{6}', 'finish_branch', 'active', '{7}', "
        "'2026-01-01T00:00:00.000Z', '2026-01-03T00:00:00.000Z')",
        session.id, project(), fs::canonical(project()).string(), session.worktree.string(),
        fs::canonical(session.worktree).string(), session.branch, session.base_tree, payload));
  }

  qz::testing::HttpReply reconcile(const Session& session, std::int64_t revision, const std::string& base_tree,
                                   const std::string& source_tip, const std::string& base_branch = "main") {
    // Session, project, worktree and branch appear both in the capability and as expected values.
    // Numbered placeholders fill both from one argument, so the two halves cannot disagree; a test
    // varies only the revision, base tree, source tip or base branch.
    return call(
        "reconcile_session_cleanup",
        fmt::format(R"({{"integrationCapability":{{"runId":"run-1","expectedRevision":{0},"sessionId":"{1}",)"
                    R"("projectPath":{2},"worktreePath":{3},"sourceBranch":{4}}},"sessionId":"{1}",)"
                    R"("expectedProjectPath":{2},"expectedWorktreePath":{3},"expectedBranch":{4},)"
                    R"("expectedBaseTreeSha":{5},"expectedSourceTip":"{6}","expectedBaseBranch":"{7}"}})",
                    revision, session.id, quoted(project()), quoted(session.worktree.string()),
                    quoted(session.branch), quoted(base_tree), source_tip, base_branch));
  }

  // Built with the fixture object, before SetUp runs, so its state already exists when SetUp
  // shares it with app_.
  qz::testing::LiveSessionSandbox sandbox_;
};

// Uncommitted work in a closed session's checkout is thrown away, the branch
// stays; refusals come before any change.
TEST_F(PreservedWorkspaceBridgeTest, DiscardsTheUncommittedWorkOfAClosedSession) {
  const Session session = closed_session_with_commit();
  const std::string tip = rev(session.branch);
  // One tracked file is edited and one untracked file added. Restoring tracked files alone would
  // leave scratch.txt behind, so both kinds are needed to show that the checkout is fully reset.
  qz::testing::write_text_file(session.worktree / "feature.txt", "edited\n");
  qz::testing::write_text_file(session.worktree / "scratch.txt", "scratch\n");

  struct Case {
    std::string id;
    std::string branch;
    std::string expected;
  };
  // Each case spoils one value and keeps the others right: first an unknown id with the real
  // branch, then the real id with a branch one letter too long. The expected message thus belongs
  // to that value alone.
  const Case refusals[] = {
      {"no-such-session", session.branch, "The closed session no longer exists."},
      {session.id, session.branch + "X", "Discard is available only for the exact closed session branch."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.branch);
    auto reply = call("discard_preserved_session_uncommitted",
                      fmt::format(R"({{"sessionId":"{}","expectedBranch":{},"expectedSourceSha":"{}"}})", refusal.id,
                                  quoted(refusal.branch), tip));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, quoted(refusal.expected));
  }
  // The edit has survived both refusals, so neither of them reset the checkout before answering.
  EXPECT_EQ(qz::testing::read_text_file(session.worktree / "feature.txt"), "edited\n");

  auto reply = call("discard_preserved_session_uncommitted",
                    fmt::format(R"({{"sessionId":"{}","expectedBranch":{},"expectedSourceSha":"{}"}})", session.id,
                                quoted(session.branch), tip));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  // The file is back at its committed content and the untracked one is gone, while the branch tip
  // is the same commit as before.
  EXPECT_EQ(qz::testing::read_text_file(session.worktree / "feature.txt"), "feature\n");
  EXPECT_FALSE(fs::exists(session.worktree / "scratch.txt"));
  EXPECT_EQ(rev(session.branch), tip);
}

// The branch of a closed session and its checkout go together, only while
// the project's checkout is where the preview saw it; the row keeps both.
TEST_F(PreservedWorkspaceBridgeTest, DiscardsTheBranchOfAClosedSession) {
  const Session session = closed_session_with_commit();
  const std::string tip = rev(session.branch);
  const std::string head = rev("HEAD");

  // The tip is passed as the target as well. The session's own commit puts it ahead of the
  // project's HEAD, so it cannot match, just as if the project's checkout had moved after the
  // preview.
  auto stale = discard_branch(session, session.branch, tip, tip);
  EXPECT_EQ(stale.status, 422);
  EXPECT_EQ(stale.body, quoted("Current checkout changed after the preview. Refresh and confirm again."));
  EXPECT_TRUE(fs::exists(session.worktree));

  // An open session recording the same checkout (through a link to it) owns it; a closed one does not.
  const fs::path link = sandbox_.home() / "checkout-link";
  // The link gives the same folder a second spelling. Comparing the recorded paths as text would
  // miss the twin, so this refusal depends on the link being resolved.
  fs::create_directory_symlink(session.worktree, link);
  sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES "
                  "('twin', 'twin', '{}', 'idle', '2026-01-01T00:00:00Z', 'worktree', '{}')",
                  project(), link.string()));
  EXPECT_EQ(discard_branch(session, session.branch, tip, head).body,
            quoted("Another session still owns this checkout, so it was not discarded."));
  // Only the twin's status changes between the refused call and the accepted one, which pins the
  // refusal on the twin being open.
  sql("UPDATE sessions SET status = 'closed' WHERE id = 'twin'");

  auto reply = discard_branch(session, session.branch, tip, head);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "null");
  // With --verify -q a missing ref prints nothing, so the empty string means the branch is gone.
  EXPECT_EQ(git(sandbox_.project(), "rev-parse --verify -q refs/heads/" + session.branch), "");
  EXPECT_FALSE(fs::exists(session.worktree));
  auto row = row_of(session.id);
  ASSERT_TRUE(row.has_value());
  // The row still names the branch and the checkout although neither exists any more, so code
  // reading a closed row must not take these fields as proof that they do.
  EXPECT_EQ(row->branch, session.branch);
  EXPECT_EQ(row->worktree_path, session.worktree.string());
}

// After its branch was merged, the closed session's checkout is released;
// a second call finds it gone; the merged branch is then previewed and deleted.
TEST_F(PreservedWorkspaceBridgeTest, ReleasesTheCheckoutAfterAMerge) {
  const Session session = closed_session_with_commit();
  const std::string tip = rev(session.branch);
  const std::string before_merge = rev("main");
  // --no-ff forces a merge commit. A fast-forward would leave main on the session's tip; this way
  // before_merge, tip and merged are three different commits, and mixing them up in a request is
  // noticed.
  git(sandbox_.project(), "-c user.email=t@e -c user.name=t merge -q --no-ff -m merge " + session.branch);
  const std::string merged = rev("main");

  // The source is right and only the target is out of date: main stood at before_merge when it was
  // read and stands at merged now. The checkout must outlive this refusal.
  auto moved = finalize(session, tip, before_merge);
  EXPECT_EQ(moved.status, 422);
  EXPECT_EQ(moved.body, quoted("The integration target branch main changed before cleanup."));
  EXPECT_TRUE(fs::exists(session.worktree));

  auto released = finalize(session, tip, merged);
  EXPECT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(released.body, R"({"checkoutRemoved":true,"retainedForOtherOwner":false})");
  EXPECT_FALSE(fs::exists(session.worktree));
  // Repeating the same request is not an error. The checkout is already gone, so the answer is the
  // same report with checkoutRemoved false, and a caller may retry after a lost reply.
  EXPECT_EQ(finalize(session, tip, merged).body, R"({"checkoutRemoved":false,"retainedForOtherOwner":false})");

  auto preview = call("delete_branch_preview",
                      fmt::format(R"({{"projectPath":{},"name":{}}})", quoted(project()), quoted(session.branch)));
  EXPECT_EQ(preview.status, 200) << preview.body;
  // Releasing the checkout left the branch in place, so it can still be previewed. It counts as
  // merged with 0 unmerged commits because main contains its tip.
  EXPECT_EQ(preview.body,
            fmt::format(R"({{"isCurrent":false,"isProtected":false,"protectionReason":null,"isMerged":true,)"
                        R"("unmergedCommits":0,"branchSha":"{}","targetSha":"{}","targetBranch":"main",)"
                        R"("checkoutPath":{}}})",
                        tip, merged, quoted(project())));
  // A missing branch is answered with an object carrying a kind and a message, unlike the bare
  // strings of the session commands, so the expected body is not built with quoted().
  auto missing = call("delete_branch_preview", fmt::format(R"({{"projectPath":{},"name":"no-such"}})", quoted(project())));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            R"({"kind":"branchNotFound","message":"Branch \"no-such\" no longer exists.","raw":"","files":[]})");

  // Tip and target are the two commits the preview reported. Force stays false, which is enough
  // here because the branch is merged.
  auto deleted = call("delete_branch_guarded",
                      fmt::format(R"({{"projectPath":{},"name":{},"force":false,"expectedTip":"{}","expectedTarget":"{}"}})",
                                  quoted(project()), quoted(session.branch), tip, merged));
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(git(sandbox_.project(), "rev-parse --verify -q refs/heads/" + session.branch), "");
}

// An open session's checkout is neither released nor discarded.
TEST_F(PreservedWorkspaceBridgeTest, AnOpenSessionKeepsItsCheckout) {
  const Session session = open_session_with_commit();
  const std::string tip = rev(session.branch);
  // Source and target are both current, so no answer about a changed commit can hide the one about
  // the session being open.
  EXPECT_EQ(finalize(session, tip, rev("main")).body,
            quoted("The isolated session must be closed before its checkout is released."));
  EXPECT_EQ(discard_branch(session, session.branch, tip, rev("HEAD")).body,
            quoted("Discard is available only for the exact closed session branch."));
  EXPECT_TRUE(fs::exists(session.worktree));
}

// An integrated session is reconciled only at the exact verified boundary:
// every refusal is a report that changes nothing; then its agent is stopped,
// its row closed, its worktree removed and its Codex choices forgotten.
TEST_F(PreservedWorkspaceBridgeTest, ReconcilesAnIntegratedSession) {
  const Session session = open_session_with_commit();
  const std::string tip = rev(session.branch);
  git(sandbox_.project(), "-c user.email=t@e -c user.name=t merge -q --no-ff -m merge " + session.branch);
  add_cleanup_run(session, tip);
  // Both entries are planted by hand so that there is something to forget. They are checked twice:
  // still there after the refusals and gone after the success.
  sandbox_.state().codex_service_tiers.lock()->insert_or_assign(session.id, "fast");
  sandbox_.state().codex_multi_agent_sessions.lock()->insert(session.id);

  // Builds the report for a clean-up that did nothing. Refusals of this command come as such a
  // report, with both flags false and a null sweep, not as a bare string.
  auto refused = [](const std::string& error) {
    return fmt::format(R"({{"processClosed":false,"sessionPersisted":false,"worktreeSweep":null,"error":{}}})",
                       quoted(error));
  };
  // From here each call spoils one thing and leaves the rest valid. This one sends a base tree of
  // blanks only, the next one revision 0 where the stored run has 1.
  EXPECT_EQ(reconcile(session, 1, "   ", tip).body,
            refused("The persisted source identity does not exactly match this cleanup receipt."));
  EXPECT_EQ(reconcile(session, 0, session.base_tree, tip).body,
            refused("The cleanup receipt no longer owns this session/worktree: The supervised integration revision "
                    "must be at least 1."));
  const std::string off_boundary =
      refused("The active receipt is not at the exact verified cleanup boundary supplied by this command.");
  // The stored run names main as its base branch, so "other" does not fit although every other
  // value does.
  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip, "other").body, off_boundary);
  // A tip that is no id never reaches git.
  EXPECT_EQ(reconcile(session, 1, session.base_tree, "--output=x").body, off_boundary);
  {
    // The block ends the lock before the command runs, which has to read the same map. Only the
    // live record is changed; the stored run and the request keep the real tree, so the live copy
    // is the odd one out.
    auto records = sandbox_.state().live_sessions.lock();
    records->at(session.id).base_tree_sha = "0000";
  }
  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip).body,
            refused("The live source session identity differs from the exact durable cleanup receipt."));
  // Puts the real tree back, otherwise the following calls would still stop at the live identity.
  // The lock is a temporary and is released at the end of the statement.
  sandbox_.state().live_sessions.lock()->at(session.id).base_tree_sha = session.base_tree;
  // Another open session recording the same checkout keeps it; an errored one does not count.
  sql(fmt::format("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES "
                  "('twin', 'twin', '{}', 'idle', '2026-01-01T00:00:00Z', 'worktree', '{}')",
                  project(), session.worktree.string()));
  // The one refusal here with a sweep value: "shared" tells the caller that the checkout stays
  // because of another session, not because the receipt was wrong.
  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip).body,
            R"({"processClosed":false,"sessionPersisted":false,"worktreeSweep":"shared","error":"Another open session )"
            R"(owns the exact source worktree; it was kept intact."})");
  sql("UPDATE sessions SET status = 'errored' WHERE id = 'twin'");
  // Six calls have been refused by now. Checkout, row status and both planted entries are
  // unchanged, so a refusal leaves no partial clean-up behind.
  EXPECT_TRUE(fs::exists(session.worktree));
  EXPECT_EQ(row_of(session.id)->status, "connected");
  EXPECT_TRUE(sandbox_.state().codex_service_tiers.lock()->contains(session.id));
  EXPECT_TRUE(sandbox_.state().codex_multi_agent_sessions.lock()->contains(session.id));

  // The same request that the twin blocked, still at revision 1: the refusals did not use up the
  // receipt, and the twin's new status alone lets it pass.
  auto done = reconcile(session, 1, session.base_tree, tip);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(fs::exists(session.worktree));
  auto row = row_of(session.id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "closed");
  EXPECT_TRUE(row->closed_at.has_value());
  // Closing the row is not enough; the live record has to go too, or the session would still look
  // like a running one in memory.
  EXPECT_EQ(sandbox_.state().live_sessions.lock()->count(session.id), 0U);
  EXPECT_FALSE(sandbox_.state().codex_service_tiers.lock()->contains(session.id));
  EXPECT_FALSE(sandbox_.state().codex_multi_agent_sessions.lock()->contains(session.id));
}

// With recall on, each session of a project holds the project's commit
// watcher; a reconciled session gives its hold back as a closed one does, so
// the watcher stops once no session of the project is left.
TEST_F(PreservedWorkspaceBridgeTest, AReconciledSessionGivesBackItsRecallWatcherHold) {
  // The settings and the watchers must be in place before the first session is created, since
  // creation is where a hold is taken. The stream is a temporary, so the file is closed and
  // complete at the end of this statement.
  std::ofstream(sandbox_.data_dir() / "settings.json") << R"({"recall":{"enabled":true,"mode":"suggested"}})";
  auto watchers = std::make_shared<recall::RecallWatchers>();
  sandbox_.state().recall_watchers = watchers;
  const Session session = open_session_with_commit();
  session_flows::CreateSessionRequest shared;
  shared.project_path = project();
  // The second session works in the project folder itself, not in a worktree, yet it holds the
  // watcher of the same project: one hold for each session makes 2.
  shared.isolation = "shared";
  ASSERT_TRUE(sandbox_.create(shared).has_value());
  ASSERT_EQ(recall::recall_watcher_holds(*watchers, project()), 2U);

  const std::string tip = rev(session.branch);
  git(sandbox_.project(), "-c user.email=t@e -c user.name=t merge -q --no-ff -m merge " + session.branch);
  add_cleanup_run(session, tip);
  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip).body,
            R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  // Two holds less the reconciled session's one leaves 1. A result of 2 would mean a hold was
  // leaked, and 0 that the watcher was taken from the session still open.
  EXPECT_EQ(recall::recall_watcher_holds(*watchers, project()), 1U);
}

// A language server still running in the source checkout, one this run's
// manager does not know, stops the clean-up after the agent: the row stays
// open and the checkout stays. Once it is gone the clean-up completes.
TEST_F(PreservedWorkspaceBridgeTest, ALanguageServerLeftInTheCheckoutKeepsRowAndCheckout) {
  const Session session = open_session_with_commit();
  const std::string tip = rev(session.branch);
  git(sandbox_.project(), "-c user.email=t@e -c user.name=t merge -q --no-ff -m merge " + session.branch);
  add_cleanup_run(session, tip);

  auto store = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(agents::create_ownership_directories(*store).has_value());
  // The test process itself plays the language server: it is certain to be running through the
  // whole test, and its birth identity can be read like that of any other process.
  const auto self = static_cast<std::uint32_t>(::getpid());
  const agents::OsProcessIdentity alive{self, process::read_birth_identity(self).value_or("")};
  agents::PersistedProcessRecord server;
  server.record_id = ids::new_uuid_v4();
  // Owner and child are the same live process, but the instance id is freshly generated, so the
  // record does not belong to this run's manager.
  server.owner = {.instance_id = ids::new_uuid_v4(), .process = alive};
  server.child = alive;
  server.kind = agents::OwnedProcessKind::kLanguageServer;
  // The canonical path is recorded, and the refusal quotes it back, so the expected text below
  // takes it from the record and not from session.worktree, which may be spelled differently.
  server.workspace_path = fs::canonical(session.worktree).string();
  server.registered_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(agents::publish_ownership_record_file(*store, server).has_value());

  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip).body,
            fmt::format(R"({{"processClosed":false,"sessionPersisted":false,"worktreeSweep":null,"error":)"
                        R"("Source-scoped language-server cleanup could not be proven: Language-server absence proof )"
                        R"(failed: workspace {} still owns process {} through registration {}. The durable session )"
                        R"(status and checkout were retained for attention."}})",
                        *server.workspace_path, self, server.record_id));
  EXPECT_TRUE(fs::exists(session.worktree));
  // The row has to stay open along with the checkout: a closed row would suggest a finished
  // clean-up while a process still works in the folder.
  EXPECT_EQ(row_of(session.id)->status, "connected");

  // The process with the recorded pid goes on running, since it is this test. Removing the record
  // file alone is what makes the server count as gone.
  fs::remove(agents::ownership_record_path(*store, server.record_id).value());
  // The run is still at revision 1, so the same receipt completes the clean-up on the second
  // attempt.
  EXPECT_EQ(reconcile(session, 1, session.base_tree, tip).body,
            R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":"removed","error":null})");
  EXPECT_FALSE(fs::exists(session.worktree));
}

// An orchestration-owned session is refused in each command's words (the
// stale close's too) before the worktree lifecycle lock is asked for (it is held here throughout).
TEST_F(PreservedWorkspaceBridgeTest, AnOrchestrationOwnedSessionIsRefusedBeforeTheLock) {
  // Only the ownership row is written. There is no session row and no integration run for this id,
  // so the expected refusals can come from the ownership check alone.
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
      "VALUES ('owned', 'run', 'step', 1, 'agent_turn', 0)");
  // The state is passed as a parameter and not captured, so the coroutine does not depend on the
  // lambda object staying alive. A lock that cannot be taken becomes nullptr, which the test
  // asserts on.
  auto hold = [](agents::AppState& state) -> boost::asio::awaitable<std::shared_ptr<worktree::WorktreeLifecycleGuard>> {
    auto guard = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
    if (!guard.has_value()) co_return nullptr;
    co_return std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*guard));
  };
  // Keeps the lock until the end of the test. A command that asked for it before checking
  // ownership could not get it, and would not give the answers expected below.
  const auto held = qz::testing::block_on(runtime_->executor(), hold(sandbox_.state()));
  ASSERT_NE(held, nullptr);
  // Made-up values: there is no checkout at this path and "a", "b" and "t" are no object ids. The
  // refusal must not depend on any of them being looked up.
  const Session owned{.id = "owned", .branch = "qz/x", .worktree = "/nowhere", .base_tree = "t"};
  // The sentence is shared and only the verb phrase differs: "reconciled" for one command,
  // "discarded through the generic Merge Queue" for both discards.
  const auto refusal = [](const std::string& verb) {
    return quoted("An orchestration-owned session cannot be " + verb +
                  " through the generic session lifecycle; manage or cancel its orchestration run instead");
  };
  EXPECT_EQ(discard_branch(owned, owned.branch, "a", "b").body,
            refusal("discarded through the generic Merge Queue"));
  EXPECT_EQ(call("discard_preserved_session_uncommitted",
                 R"({"sessionId":"owned","expectedBranch":"qz/x","expectedSourceSha":"a"})")
                .body,
            refusal("discarded through the generic Merge Queue"));
  EXPECT_EQ(finalize(owned, "a", "b").body, refusal("finalized through the generic Merge Queue"));
  EXPECT_EQ(reconcile(owned, 1, "t", "a").body, refusal("reconciled"));
  EXPECT_EQ(call("mark_session_closed_if_stale", R"({"sessionId":"owned","closedAt":"t"})").body,
            refusal("closed as stale"));
}

}  // namespace
}  // namespace qz::lib::preserved_workspace_bridge_test

// The handover's git commands through the real bridge, on a SHA-256
// repository whose session branch lives in a linked worktree: the note
// written and read back byte for byte, the checkpoint, the guarded merge
// with its checkout brought along, its recovery, the resolution in the
// source worktree, the source-marker repair and the continuation of a
// merge stopped on conflicts; and the merges, the recovery and the
// resolution in a repository whose own configuration names a filter.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "agents/app_state.hpp"
#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "git/handover/handover_service.hpp"
#include "git/runner/git_wrappers.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/temporary_main_database.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib {
namespace {

using qz::testing::shell_quote;

// The standard output of a shell command, without its last line end.
std::string trimmed_output(const std::string& command) {
  // Collects the raw output while the command runs. A shell that can't be started yields an empty
  // string, and the exit status isn't looked at, so a failing command shows up later as an
  // unexpected value in a comparison.
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop; appending exactly n bytes
    // keeps zero bytes and a last short block intact.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The loop above drops all the line ends at the back, so "a\n\n" comes back as "a"; line ends
  // inside the text stay.
  return out;
}

// The result carries its own double quotes: callers put it straight after a colon in the JSON they
// build.
std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// Gives each test two checkouts of one repository: repo_ with main and worktree() with session.
// They share refs and objects, so a commit made in one can be read at once from the other. Tests
// drive the commands by name with hand-built JSON, then check refs, trees and files with git
// itself.
class HandoverGitBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  // The order matters: the base fixture first, then state_, whose database the two services below
  // are built from, and last the repository's first commit with the worktree that starts at it.
  void SetUp() override {
    BridgeCallFixture::SetUp();
    state_ = std::make_shared<agents::AppState>(qz::testing::main_database_at(data_dir_.path() / "quillarbor.db"));
    app_.state().manage(state_);
    // This service and the gate below are built on state_'s own database, so a row a test inserts
    // through state_->database is seen by the commands it calls afterwards.
    app_.state().manage(std::make_shared<git::HandoverService>(*state_->database));
    app_.state().manage(
        std::make_shared<worktree::WorkspaceWriteGate>(*state_->database, state_->worktree_lifecycle_gate));
    // The worktree's new branch needs a commit to start from. Both branches therefore begin with
    // the single line "one" in shared.txt, and tests that rewrite it on both sides get a conflict.
    repo_.commit_file("shared.txt", "one\n", "base");
    repo_.git("worktree add -q -b session " + shell_quote(worktree().string()));
  }

  // Lies in a temporary folder of its own and not under repo_, so the worktree doesn't turn up as
  // an untracked folder when a test expects the main checkout's status to be empty.
  [[nodiscard]] std::filesystem::path worktree() const { return elsewhere_.path() / "session"; }

  // "git <args>" in `folder`, failing the test when it fails.
  static void sh(const std::filesystem::path& folder, const std::string& args) {
    // The arguments are pasted in unquoted, so a caller can chain commands with "&&" and they run
    // in the same folder. Such a caller must write "git" itself from the second command on and
    // quote any text of its own. The redirection belongs to the last command of the chain.
    const std::string command = "cd " + shell_quote(folder.string()) + " && git " + args + " >/dev/null 2>&1";
    // A fatal assertion leaves only this helper: the test is marked failed but goes on with its
    // next line.
    ASSERT_EQ(std::system(command.c_str()), 0) << args;
  }
  // Takes whatever rev-parse understands: a branch, "HEAD^{tree}" for a commit's tree or "main^2"
  // for its second parent. When git fails the result is an empty string, which matches no object
  // id.
  static std::string rev(const std::filesystem::path& folder, const std::string& what) {
    return git::git_stdout_trimmed(folder, {"rev-parse", what}).value_or("");
  }
  // Empty output means that nothing is staged, changed or untracked, which is how the tests prove
  // that a checkout was brought along with its branch.
  static std::string status(const std::filesystem::path& folder) {
    return git::run_git_text(folder, {"status", "--porcelain"}).stdout_text;
  }
  // Moves session forward by one commit and leaves main alone. "add -A" takes in whatever else
  // lies changed in the worktree, so a test that needs loose files there must write them after
  // this call.
  void commit_in_session(const std::string& file, const std::string& content) {
    qz::testing::write_text_file(worktree() / file, content);
    sh(worktree(), "add -A && git commit -q -m " + shell_quote("session " + file));
  }

  // The JSON object of a reply; fails the test on a non-200 answer.
  json::Value answer(const std::string& name, const std::string& arguments) {
    // Uses expectations because gtest's fatal assertions can't be used in a function that returns
    // a value. After a failure the test carries on, with an empty Value if the body wasn't JSON.
    auto reply = call(name, arguments);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    auto value = json::parse(reply.body);
    EXPECT_TRUE(value.has_value()) << reply.body;
    return value.has_value() ? *value : json::Value();
  }
  // A missing key and a value that isn't a string both read as "<absent>". No branch name, object
  // id or phase in these tests equals it, so a failed comparison prints something telling.
  static std::string text(const json::Value& value, const char* key) {
    const auto* found = value.find(key);
    return found != nullptr && found->as_string() != nullptr ? *found->as_string() : std::string("<absent>");
  }

  // Only the path goes through quoted(); the ids are hex digits and need no escaping. The text
  // must keep its opening brace as the first character, since callers cut it off with substr(1) to
  // put another member in front.
  std::string merge_arguments(const std::string& tip, const std::string& base_head) const {
    return R"({"projectPath":)" + quoted(repo_.path().string()) + R"(,"sourceBranch":"session","sourceTip":")" + tip +
           R"(","expectedBaseBranch":"main","expectedBaseHead":")" + base_head + R"("})";
  }
  // `more` is pasted just before the closing brace, so it must bring its own leading comma, as in
  // ,"message":"x".
  std::string resolution_arguments(const std::string& source_head, const std::string& base_head,
                                   const std::string& more = "") const {
    return R"({"worktreePath":)" + quoted(worktree().string()) + R"(,"expectedSourceBranch":"session",)" +
           R"("expectedSourceHead":")" + source_head + R"(","baseBranch":"main","expectedBaseHead":")" + base_head +
           R"(")" + more + "}";
  }

  // Must stay above the two variables below: members are built in the order they are declared, and
  // both read this folder's path.
  qz::testing::ScopedTempDir data_dir_;
  // Set while the fixture is being built, thus before SetUp creates the state, so code that looks
  // up either variable finds the temporary folder and not the user's own.
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_dir_.path().string()};
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", data_dir_.path().string()};
  std::shared_ptr<agents::AppState> state_;
  // Object ids here have 64 hex digits where SHA-1 has 40, so a command that took 40 for granted
  // would fail in these tests.
  qz::testing::GitRepo repo_{"sha256"};
  qz::testing::ScopedTempDir elsewhere_;
};

TEST_F(HandoverGitBridgeTest, CheckpointAndNoteRoundTripByteForByte) {
  // A staged work.txt and an untracked loose.txt make the index and the working folder two
  // different trees, so the checkpoint can't pass by mixing them up.
  qz::testing::write_text_file(worktree() / "work.txt", "unsaved\n");
  sh(worktree(), "add work.txt");
  qz::testing::write_text_file(worktree() / "loose.txt", "untracked\n");
  const std::string head = rev(worktree(), "HEAD");
  // Taken while only work.txt is staged: the tree holds shared.txt and work.txt.
  const std::string index_tree = git::git_stdout_trimmed(worktree(), {"write-tree"}).value();
  // Everything is staged for a moment so that write-tree can name the tree of the whole folder,
  // loose.txt included. The reset further down takes loose.txt out again; without it the index
  // would no longer match index_tree.
  sh(worktree(), "add -A");
  const std::string worktree_tree = git::git_stdout_trimmed(worktree(), {"write-tree"}).value();
  sh(worktree(), "reset -q -- loose.txt");

  // Left without its closing brace because both requests below go on from it.
  const std::string worktree_argument = R"({"worktreePath":)" + quoted(worktree().string());
  // The request names the branch, the head and both trees as the caller saw them; these are the
  // values the command is to hold the worktree against before it commits.
  auto checkpoint = answer("commit_handover_checkpoint",
                           worktree_argument + R"(,"integrationCapability":null,"expectedBranch":"session",)" +
                               R"("expectedHeadSha":")" + head + R"(","expectedIndexTreeSha":")" + index_tree +
                               R"(","expectedWorktreeTreeSha":")" + worktree_tree + R"(","message":"checkpoint"})");
  EXPECT_EQ(text(checkpoint, "message"), "Reviewed source committed on \"session\". Nothing was merged.");
  const std::string checkpointed = rev(worktree(), "HEAD");
  EXPECT_EQ(text(checkpoint, "newSha"), checkpointed);
  // The commit holds the tree of the whole folder, so loose.txt went in although it wasn't staged.
  EXPECT_EQ(rev(worktree(), "HEAD^{tree}"), worktree_tree);

  // Every part is something a text conversion would alter: a byte order mark, a CRLF beside plain
  // line ends, a blank line, and spaces at the start and the end of a line.
  const std::string markdown = "\xEF\xBB\xBF# Goal\r\nKeep going.\r\n\n  trailing  \n";
  // The expected head is now the checkpoint, while the worktree's tree is still worktree_tree,
  // because the checkpoint committed exactly that.
  auto saved = answer("commit_handover_artifact",
                      worktree_argument + R"(,"expectedBranch":"session","expectedHeadSha":")" + checkpointed +
                          R"(","expectedWorktreeTreeSha":")" + worktree_tree + R"(","markdown":)" + quoted(markdown) +
                          "}");
  const std::string relative = text(saved, "relativePath");
  const std::string commit = text(saved, "commitSha");
  EXPECT_TRUE(relative.starts_with(".quillarbor/handovers/")) << relative;
  EXPECT_EQ(rev(worktree(), "HEAD"), commit);
  // An empty status means the note is in the checkout too: a file that was in the commit but not
  // on disk would be listed as deleted.
  EXPECT_EQ(status(worktree()), "");

  // Read back from another checkout of the repository, commit id in upper case.
  std::string upper = commit;
  // toupper is defined only for values of unsigned char, hence the cast before the call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id also has a space on either side, so the command has to trim it as well as accept
  // capitals. The main branch doesn't contain this commit: the note is read from the object store,
  // not from the files checked out here.
  auto read = call("read_handover_artifact", R"({"projectPath":)" + quoted(repo_.path().string()) +
                                                 R"(,"artifactCommitSha":" )" + upper +
                                                 R"( ","artifactRelativePath":)" + quoted(relative) + "}");
  ASSERT_EQ(read.status, 200) << read.body;
  // The reply is a bare JSON string rather than an object, so it is parsed here and not looked up
  // by key.
  auto value = json::parse(read.body);
  ASSERT_TRUE(value.has_value() && value->as_string() != nullptr) << read.body;
  EXPECT_EQ(*value->as_string(), markdown);

  // A blob one byte over 8 MiB, committed at a handover path by hand.
  const auto big = elsewhere_.path() / "big.md";
  // 8 MiB is 8 * 1024 * 1024 = 8388608 bytes, and one more makes 8388609. The unnamed stream is
  // closed at the end of the statement, so the whole file is on disk before git hashes it.
  std::ofstream(big, std::ios::binary) << std::string(8388609, 'x');
  // A separate index file lets the commit be put together without touching the index or the files
  // of the main checkout.
  const std::string with_index = "GIT_INDEX_FILE=" + shell_quote((elsewhere_.path() / "big.index").string()) + " git ";
  // Loads main's tree into that index, stores the big file as a blob, enters it under the handover
  // path and commits the resulting tree. The commit has no parent and no branch points to it; its
  // id, printed by commit-tree, is the only output.
  const std::string big_commit = trimmed_output(
      "cd " + shell_quote(repo_.path().string()) + " && " + with_index + "read-tree main && " + with_index +
      "update-index --add --cacheinfo 100644,$(git hash-object -w " + shell_quote(big.string()) +
      "),.quillarbor/handovers/big.md && git commit-tree $(" + with_index + "write-tree) -m big");
  auto refused = call("read_handover_artifact",
                      R"({"projectPath":)" + quoted(repo_.path().string()) + R"(,"artifactCommitSha":")" +
                          big_commit +
                          R"(","artifactRelativePath":".quillarbor/handovers/big.md"})");
  EXPECT_EQ(refused.status, 422);
  // The whole body is compared: the limit itself, 8388608, is named as the maximum, and the path
  // comes back in "files".
  EXPECT_EQ(refused.body, R"({"kind":"invalidName","message":"The saved handover is too large to restore safely.",)"
                          R"("raw":"artifact is 8388609 bytes; maximum is 8388608",)"
                          R"("files":[".quillarbor/handovers/big.md"]})");

  // The commit is one that was read successfully above, so the path alone is the reason for this
  // refusal.
  auto outside = call("read_handover_artifact", R"({"projectPath":)" + quoted(repo_.path().string()) +
                                                    R"(,"artifactCommitSha":")" + commit +
                                                    R"(","artifactRelativePath":"../x"})");
  EXPECT_EQ(outside.status, 422);
  EXPECT_NE(outside.body.find("The recovery artifact must be inside the repository handover folder."),
            std::string::npos)
      << outside.body;
}

TEST_F(HandoverGitBridgeTest, GuardedMergeSyncsTheCheckoutAndRecoveryReconcilesABareRefMove) {
  commit_in_session("feature.txt", "f\n");
  // With one commit on each side since the base, the merge can't be a fast-forward and has to
  // create a commit with two parents.
  repo_.commit_file("main.txt", "m\n", "main moves on");
  const std::string tip = rev(worktree(), "HEAD");
  const std::string base_head = rev(repo_.path(), "main");

  // The worktree is asked about by its folder, and the answer must name its own branch and head,
  // not those of the main checkout.
  auto identity = answer("get_handover_checkout_identity", R"({"projectPath":)" + quoted(worktree().string()) + "}");
  EXPECT_EQ(text(identity, "branch"), "session");
  EXPECT_EQ(text(identity, "headSha"), tip);

  // A capability at another phase, or naming no run, authorizes nothing.
  const std::string capability = R"("integrationCapability":{"runId":"mi1","expectedRevision":1,"sessionId":"s1",)"
                                 R"("projectPath":)" + quoted(repo_.path().string()) +
                                 R"(,"worktreePath":"/wt","sourceBranch":"session"},)";
  // substr(1) drops the opening brace of the merge arguments, so the capability becomes the first
  // member of the same object.
  auto unknown_run = call("merge_handover_guarded", "{" + capability + merge_arguments(tip, base_head).substr(1));
  EXPECT_EQ(unknown_run.status, 422);
  EXPECT_NE(unknown_run.body.find(R"("raw":"The supervised integration receipt mi1 no longer exists.")"),
            std::string::npos)
      << unknown_run.body;
  // The row agrees with the capability in run id, revision 1, session, worktree and source branch.
  // What is left to refuse is its phase, "verifying".
  auto seeded = state_->database->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
    return storage::with_context(storage::execute_sql_with_params(
        c,
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
        "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
        "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('mi1', 1, 1, "
        "'s1', 's1', ?1, 'pk', '/wt', 'wk', 'session', 'main', 'finish_branch', 'active', "
        "'{\"phase\":\"verifying\"}', 't', 't')",
        repo_.path().string()), "seed: ");
  });
  ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
  // The very request that failed for want of a run, sent again now that the run exists; it must
  // fail for the other reason.
  auto elsewhere = call("merge_handover_guarded", "{" + capability + merge_arguments(tip, base_head).substr(1));
  EXPECT_EQ(elsewhere.status, 422);
  EXPECT_EQ(elsewhere.body,
            R"({"kind":"branchMismatch","message":"The supervised integration receipt no longer authorizes the )"
            R"(guarded base merge. Nothing was changed.","raw":"The receipt is not at an authorized guarded-dispatch )"
            R"(boundary for this exact source tip.","files":[]})");
  // Neither refusal has moved the base branch.
  EXPECT_EQ(rev(repo_.path(), "main"), base_head);
  // The row is taken away again, so the merge below, sent without a capability, starts from an
  // empty table.
  ASSERT_TRUE(state_->database
                  ->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
                    return storage::with_context(
                        storage::execute_sql_with_params(c, "DELETE FROM merge_integration_runs"), "clear: ");
                  })
                  .has_value());

  auto merged = answer("merge_handover_guarded", merge_arguments(tip, base_head));
  const std::string merge_commit = rev(repo_.path(), "main");
  EXPECT_EQ(text(merged, "postMergeHead"), merge_commit);
  EXPECT_EQ(text(merged, "previousBaseHead"), base_head);
  // The order of the parents matters: the old base comes first and the session's tip second, so
  // following first parents from main stays on main's own history.
  EXPECT_EQ(rev(repo_.path(), "main^1"), base_head);
  EXPECT_EQ(rev(repo_.path(), "main^2"), tip);
  // The file came from the session. Finding it here, with an empty status after it, shows that the
  // index and the files followed the branch and not just the ref.
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "feature.txt"), "f\n");
  EXPECT_EQ(status(repo_.path()), "");

  // The next handover's merge accepted by a bare ref move: the checkout
  // still shows the old base until the recovery brings it along, and a
  // second recovery finds nothing left to do.
  commit_in_session("second.txt", "s\n");
  const std::string second_tip = rev(worktree(), "HEAD");
  // Merges the two branches into a tree without touching the index or the files. The id of the
  // tree is the first line of the output, so the command below cuts the text at the first line
  // end.
  const std::string tree = repo_.git_output("merge-tree --write-tree main session");
  const std::string accepted_commit = trimmed_output("cd " + shell_quote(repo_.path().string()) +
                                                     " && git commit-tree " + tree.substr(0, tree.find('\n')) +
                                                     " -p main -p session -m accepted");
  // The last argument is the value main must still have, or git refuses the update. HEAD names
  // main, so it moves too, while the index and the files stay behind.
  repo_.git("update-ref refs/heads/main " + accepted_commit + " " + merge_commit);
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "second.txt"));
  for (int round = 0; round < 2; ++round) {
    // The base head given is the one from before the ref was moved, as the merge request would
    // have named it, and not where main stands now.
    auto reconciled = answer("reconcile_handover_merge", merge_arguments(second_tip, merge_commit));
    EXPECT_EQ(text(reconciled, "postMergeHead"), accepted_commit);
    EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "second.txt"), "s\n");
    EXPECT_EQ(status(repo_.path()), "");
  }

  // Overlapping edits: a conflict, and no ref moves.
  commit_in_session("shared.txt", "session side\n");
  // Both sides now replace the same line "one", one with "session side" and the other with "main
  // side", which git can't merge by itself.
  repo_.commit_file("shared.txt", "main side\n", "main edits");
  const std::string conflicting_base = rev(repo_.path(), "main");
  auto conflict = call("merge_handover_guarded", merge_arguments(rev(worktree(), "HEAD"), conflicting_base));
  EXPECT_EQ(conflict.status, 422);
  EXPECT_NE(conflict.body.find(R"("kind":"mergeConflict")"), std::string::npos) << conflict.body;
  EXPECT_NE(conflict.body.find(R"("files":["shared.txt"])"), std::string::npos) << conflict.body;
  // Main stays where it was, and the empty status shows that no conflict markers or half-merged
  // files were left in the checkout.
  EXPECT_EQ(rev(repo_.path(), "main"), conflicting_base);
  EXPECT_EQ(status(repo_.path()), "");
}

// The interface's road: the note committed on the session branch, a
// ledger run reserved with it, the guarded merge, then every stage.
TEST_F(HandoverGitBridgeTest, AReservedRunIsMergedWithItsCheckoutSyncedAndAdvancedToCompleted) {
  commit_in_session("feature.txt", "f\n");
  const std::string head = rev(worktree(), "HEAD");
  // The worktree has no uncommitted changes at this point, so the tree of its HEAD is also the
  // tree of its folder and can be given as the expected one.
  auto note = answer("commit_handover_artifact",
                     R"({"worktreePath":)" + quoted(worktree().string()) +
                         R"(,"expectedBranch":"session","expectedHeadSha":")" + head +
                         R"(","expectedWorktreeTreeSha":")" + rev(worktree(), "HEAD^{tree}") +
                         R"(","markdown":"# Next\n"})");
  // The commit that holds the note is the session's new tip. Merging it, and not the older head,
  // is what carries the note to main.
  const std::string tip = text(note, "commitSha");
  const std::string base_head = rev(repo_.path(), "main");
  // The run records the same base head and tip that the guarded merge is given next.
  auto run = answer("reserve_merge_handover_run",
                    R"({"runId":"run-1","sourceSessionId":"src-1","targetSessionId":"tgt-1","projectPath":)" +
                        quoted(repo_.path().string()) + R"(,"sourceWorktreePath":)" + quoted(worktree().string()) +
                        R"(,"sourceBranch":"session","baseBranch":"main","sourceAgentId":"codex",)" +
                        R"("expectedBaseHead":")" + base_head + R"(","artifactCommitSha":")" + tip +
                        R"(","artifactRelativePath":)" + quoted(text(note, "relativePath")) + "}");
  EXPECT_EQ(text(run, "stage"), "merge-pending");

  auto merged = answer("merge_handover_guarded", merge_arguments(tip, base_head));
  const std::string merge_commit = text(merged, "postMergeHead");
  EXPECT_EQ(rev(repo_.path(), "HEAD"), merge_commit);
  // The note is found under the same relative path in the main checkout, so the next session can
  // read it from there.
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / text(note, "relativePath")), "# Next\n");
  EXPECT_EQ(status(repo_.path()), "");

  // The order is the one the run has to go through: each name is the expected stage of one step
  // and the next stage of the step before it.
  const char* stages[] = {"merge-pending",  "create-target", "verify-target",        "seed-target",
                          "finalize-target", "close-source",  "delete-source-branch", "completed"};
  // Eight names make seven steps: i runs from 0 to 6, and the last step goes from
  // "delete-source-branch" to "completed".
  for (std::size_t i = 0; i + 1 < std::size(stages); ++i) {
    // The merge commit is sent only with the step that leaves "merge-pending"; the other requests
    // don't carry the member.
    const std::string merge_sha = i == 0 ? R"(,"mergeSha":")" + merge_commit + R"(")" : std::string();
    // The first piece is made a std::string because a literal and a const char* can't be joined
    // with "+".
    run = answer("advance_merge_handover_run", std::string(R"({"runId":"run-1","expectedStage":")") + stages[i] +
                                                   R"(","nextStage":")" + stages[i + 1] + R"(")" + merge_sha + "}");
  }
  EXPECT_EQ(text(run, "stage"), "completed");
  EXPECT_EQ(text(run, "status"), "completed");
  // Sent once at the first step, the merge commit is still on record after the last.
  EXPECT_EQ(text(run, "mergeSha"), merge_commit);
}

TEST_F(HandoverGitBridgeTest, ConflictsAreResolvedInTheSourceWorktreeAndFinalized) {
  // Both branches change the single line of shared.txt, so bringing main into session is bound to
  // conflict.
  commit_in_session("shared.txt", "session side\n");
  repo_.commit_file("shared.txt", "main side\n", "main edits");
  const std::string source_head = rev(worktree(), "HEAD");
  const std::string base_head = rev(repo_.path(), "main");

  // Here the merge goes the other way: the base is merged into the source branch inside its own
  // worktree, and the conflict stays there to be worked on.
  auto prepared = answer("prepare_merge_resolution", resolution_arguments(source_head, base_head));
  EXPECT_EQ(text(prepared, "phase"), "conflicts");
  // Plays the part of whoever resolves the conflict: the file is written and then staged, which is
  // what tells git that it is settled.
  qz::testing::write_text_file(worktree() / "shared.txt", "both sides\n");
  sh(worktree(), "add shared.txt");
  auto ready = answer("get_merge_resolution_state", resolution_arguments(source_head, base_head));
  EXPECT_EQ(text(ready, "phase"), "readyToFinalize");
  // The tree that was looked at goes back as the expected one, so the finalization can tell if
  // something else has been staged in the meantime.
  const std::string tree = text(ready, "resolutionTreeSha");

  auto finalized = answer("finalize_merge_resolution",
                          resolution_arguments(source_head, base_head,
                                               R"(,"expectedResolutionTreeSha":")" + tree +
                                                   R"(","message":"Merge main into session")"));
  EXPECT_EQ(text(finalized, "phase"), "completedByAgent");
  // The parents stand the other way round from a merge into main: the source comes first and the
  // base second, and the committed tree is the reviewed one.
  EXPECT_EQ(rev(worktree(), "session^1"), source_head);
  EXPECT_EQ(rev(worktree(), "session^2"), base_head);
  EXPECT_EQ(rev(worktree(), "session^{tree}"), tree);
  // The resolution moves only session; main waits for a later guarded merge.
  EXPECT_EQ(rev(repo_.path(), "main"), base_head);
}

// git follows a MERGE_HEAD that is a link to the file it names, here a copy
// outside the repository, so the resolution reads as ready: the
// finalization refuses the link when it comes to clear it. A folder there is
// no merge to git, and the finalization stops before it. In a linked
// worktree and in the main checkout alike the entry, what a link names and
// the source branch stay as they were.
TEST_F(HandoverGitBridgeTest, AMergeHeadThatIsALinkOrAFolderIsRefusedAndLeftAsItWas) {
  // The two sides touch different files, so preparing the merge leaves no conflict and the state
  // is ready to finalize at once.
  commit_in_session("session.txt", "s\n");
  repo_.commit_file("main.txt", "m\n", "main moves on");
  struct Checkout {
    std::filesystem::path folder;
    std::string source;
    std::string base;
  };
  // In the main checkout the roles are swapped: main is the source there and session the base.
  const Checkout checkouts[] = {{worktree(), "session", "main"}, {repo_.path(), "main", "session"}};
  qz::testing::ScopedTempDir outside;
  const auto target = outside.path() / "target";
  for (const Checkout& checkout : checkouts) {
    for (const bool link : {true, false}) {
      SCOPED_TRACE(checkout.folder.string() + (link ? ": link" : ": folder"));
      const std::string source_head = rev(checkout.folder, checkout.source);
      const std::string base_head = rev(checkout.folder, checkout.base);
      // Kept open without its closing brace so that the finalization can add its tree and message.
      const std::string arguments = R"({"worktreePath":)" + quoted(checkout.folder.string()) +
                                    R"(,"expectedSourceBranch":")" + checkout.source + R"(","expectedSourceHead":")" +
                                    source_head + R"(","baseBranch":")" + checkout.base + R"(","expectedBaseHead":")" +
                                    base_head + R"(")";
      answer("prepare_merge_resolution", arguments + "}");
      auto ready = answer("get_merge_resolution_state", arguments + "}");
      ASSERT_EQ(text(ready, "phase"), "readyToFinalize");
      const std::string tree = text(ready, "resolutionTreeSha");
      // Git is asked for the path because it differs by checkout: a linked worktree keeps its
      // MERGE_HEAD in a folder of its own within the repository's git directory, not below the
      // worktree.
      const std::filesystem::path merge_head = trimmed_output(
          "cd " + shell_quote(checkout.folder.string()) + " && git rev-parse --path-format=absolute --git-path MERGE_HEAD");
      ASSERT_EQ(qz::testing::read_text_file(merge_head), base_head + "\n");
      std::filesystem::remove(merge_head);
      if (link) {
        // The target has the same bytes as the removed file, so reading through the link shows git
        // the same pending merge; nothing but the kind of entry has changed.
        qz::testing::write_text_file(target, base_head + "\n");
        std::filesystem::create_symlink(target, merge_head);
      } else {
        std::filesystem::create_directory(merge_head);
        // A file inside makes it possible to see that the folder was left as it was and not
        // emptied or replaced.
        qz::testing::write_text_file(merge_head / "kept", "kept\n");
      }

      auto refused = call("finalize_merge_resolution",
                          arguments + R"(,"expectedResolutionTreeSha":")" + tree + R"(","message":"Merge"})");
      EXPECT_EQ(refused.status, 422);
      if (link) {
        // The raw strings use the delimiter "-" because the text itself contains a parenthesis
        // followed by a quote, which would end a plain one.
        EXPECT_EQ(refused.body, R"-({"kind":"unknown","message":"The completed merge metadata could not be cleared, )-"
                                R"-(so the source branch was restored. The base branch was not changed.","raw":"The )-"
                                R"-(active merge metadata is not a normal Git file. ()-" +
                                    merge_head.string() + R"-()","files":[]})-");
        // The link still points to its target and the target keeps its content, so the refusal
        // neither replaced the one nor wrote through to the other.
        EXPECT_EQ(std::filesystem::read_symlink(merge_head), target);
        EXPECT_EQ(qz::testing::read_text_file(target), base_head + "\n");
      } else {
        EXPECT_NE(refused.body.find(R"("message":"The merge resolution changed before it could be finalized.)"),
                  std::string::npos)
            << refused.body;
        EXPECT_EQ(qz::testing::read_text_file(merge_head / "kept"), "kept\n");
      }
      // For the link this proves the restoration that the message speaks of; for the folder, that
      // the branch wasn't moved.
      EXPECT_EQ(rev(checkout.folder, checkout.source), source_head);
      EXPECT_EQ(rev(checkout.folder, checkout.base), base_head);

      // Git can abort only a merge it can see, so the ordinary file is put back first. remove_all
      // takes away a link itself and not what it names. The abort leaves the checkout ready for
      // the next round.
      std::filesystem::remove_all(merge_head);
      qz::testing::write_text_file(merge_head, base_head + "\n");
      sh(checkout.folder, "merge --abort");
    }
  }
}

TEST_F(HandoverGitBridgeTest, AStagedMarkerRepairIsCommittedOnTheSourceBranch) {
  // The markers are committed as the file's content and no merge is under way, so this is a repair
  // of the branch itself and not a resolution.
  commit_in_session("notes.txt", "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n");
  repo_.commit_file("main.txt", "m\n", "main moves on");
  const std::string source_head = rev(worktree(), "HEAD");
  const std::string base_head = rev(repo_.path(), "main");
  qz::testing::write_text_file(worktree() / "notes.txt", "mine and theirs\n");
  sh(worktree(), "add notes.txt");
  // Staging the corrected file is enough for the state to offer a repair, and its tree is the one
  // to be committed.
  auto ready = answer("get_merge_resolution_state", resolution_arguments(source_head, base_head));
  ASSERT_EQ(text(ready, "phase"), "readyToRepair");
  const std::string tree = text(ready, "resolutionTreeSha");

  // The message has a blank at either end; the subject read back from the commit below has none.
  const std::string repair = resolution_arguments(
      source_head, base_head, R"(,"expectedResolutionTreeSha":")" + tree + R"(","message":" Repair markers ")");

  // A supervised run verifying exactly this repair authorizes it only when
  // its record says a source repair is in progress: an absent flag fails.
  const auto seed_run = [&](const std::string& payload) {
    // REPLACE lets the second call overwrite the first run under the same id. The revision stays
    // 1, so the one capability fits both times and only the payload differs.
    auto seeded = state_->database->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
      return storage::with_context(
          storage::execute_sql_with_params(
              c,
              "INSERT OR REPLACE INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
              "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
              "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('mi2', 1, "
              "1, 's1', 's1', ?1, ?2, ?3, ?4, 'session', 'main', 'finish_branch', 'active', ?5, 't', 't')",
              repo_.path().string(), std::filesystem::canonical(repo_.path()).string(), worktree().string(),
              std::filesystem::canonical(worktree()).string(), payload),
          "seed: ");
    });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
  };
  // Left open so that the flag can be added: the first run closes it as it is, the second adds
  // "sourceRepairInProgress" before the brace.
  const std::string verifying = R"({"phase":"verifying","expectedSourceHead":")" + source_head +
                                R"(","expectedBaseHead":")" + base_head + R"(","resolutionTreeSha":")" + tree + R"(")";
  // The capability names the real project and worktree here, and the members of the repair request
  // follow it once its opening brace is cut off.
  const std::string with_capability =
      R"({"integrationCapability":{"runId":"mi2","expectedRevision":1,"sessionId":"s1","projectPath":)" +
      quoted(repo_.path().string()) + R"(,"worktreePath":)" + quoted(worktree().string()) +
      R"(,"sourceBranch":"session"},)" + repair.substr(1);
  // The run's session carries its Git identity, as its ownership re-proof asks.
  auto session = state_->database->with_connection([&](storage::Connection& c) -> Result<std::int64_t> {
    // The session row names the same worktree, project and branch as the run.
    return storage::with_context(
        storage::execute_sql_with_params(
            c,
            "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, branch) "
            "VALUES ('s1', 'source', ?1, 'idle', 't', 'worktree', ?2, 'session')",
            repo_.path().string(), worktree().string()),
        "seed: ");
  });
  ASSERT_TRUE(session.has_value()) << session.error().display();
  seed_run(verifying + "}");
  auto unflagged = call("finalize_source_repair", with_capability);
  EXPECT_EQ(unflagged.status, 422);
  EXPECT_NE(unflagged.body.find(R"("raw":"The receipt is not at the exact source-repair finalization boundary)"),
            std::string::npos)
      << unflagged.body;
  // The refused repair left the branch at its old head, so the same request can be tried again
  // below.
  EXPECT_EQ(rev(worktree(), "session"), source_head);
  seed_run(verifying + R"(,"sourceRepairInProgress":true})");
  auto repaired = answer("finalize_source_repair", with_capability);
  EXPECT_EQ(text(repaired, "previousSourceHead"), source_head);
  EXPECT_EQ(text(repaired, "sourceHead"), rev(worktree(), "session"));
  // The repair is a new commit on top of the old head, so the commit with the markers stays in the
  // history.
  EXPECT_EQ(rev(worktree(), "session^"), source_head);
  EXPECT_EQ(repo_.git_output("log -1 --format=%s session"), "Repair markers\n");
  // Asked about with the old source head, the state recognizes the repair as done instead of
  // reporting a changed branch.
  auto after = answer("get_merge_resolution_state", resolution_arguments(source_head, base_head));
  EXPECT_EQ(text(after, "phase"), "sourceRepaired");

  // The same request again: the branch has moved past the head it names, so it is refused and no
  // second commit is made.
  auto again = call("finalize_source_repair", with_capability);
  EXPECT_EQ(again.status, 422);
  EXPECT_NE(again.body.find("The staged source-marker repair changed before it could be finalized."),
            std::string::npos)
      << again.body;
}

// A repository whose own configuration names a filter for "*.dat": its
// smudged form starts with a line that its clean form strips. A touched
// file (its stat data no longer what the index holds) is compared by
// content, so a comparison that skips the clean filter sees it changed.
class FilteredHandoverBridgeTest : public HandoverGitBridgeTest {
 protected:
  // Builds on the plain fixture, so session still stands at the base commit when the filter comes
  // in on main, and the fast-forward at the end can bring it level.
  void SetUp() override {
    HandoverGitBridgeTest::SetUp();
    state_->prompt_context_engine = std::make_shared<qz::testing::FakePromptContextEngine>();
    app_.state().manage(state_->prompt_context_engine);
    const auto smudge = elsewhere_.path() / "smudge.sh";
    const auto clean = elsewhere_.path() / "clean.sh";
    // Smudging puts a line SMUDGED in front of the content and passes the rest through: "first" is
    // written to a checkout as the two lines "SMUDGED" and "first".
    qz::testing::write_text_file(smudge, "#!/bin/sh\nprintf 'SMUDGED\\n'; cat\n");
    // Cleaning removes the first line only if it is exactly SMUDGED. A file a test writes without
    // that line therefore passes unchanged, and both forms give the same blob.
    qz::testing::write_text_file(clean, "#!/bin/sh\nsed '1{/^SMUDGED$/d}'\n");
    for (const auto& script : {smudge, clean}) {
      // Git runs the scripts as programs, so they need the execute bit, which is added to the
      // permissions they already have.
      std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    }
    // The configuration belongs to the repository, so the linked worktree uses the same filter.
    repo_.git("config filter.pfx.smudge " + shell_quote(smudge.string()));
    repo_.git("config filter.pfx.clean " + shell_quote(clean.string()));
    repo_.commit_file(".gitattributes", "*.dat filter=pfx\n", "filter");
    // The attributes file has to be in both branches: it is what ties "*.dat" to the filter, and a
    // checkout without it would write and store the files unfiltered.
    sh(worktree(), "merge -q --ff-only main");
  }

  // What the user's own git says of a checkout, filters and all.
  static std::string users_status(const std::filesystem::path& folder) {
    // Goes through the shell, where status() of the base fixture uses the core's own runner.
    return trimmed_output("cd " + shell_quote(folder.string()) + " && git status --porcelain");
  }
  // A new file committed by the core's commit of every change, which must
  // be the only file that commit holds.
  void commit_with_the_core(const std::filesystem::path& folder, const std::string& file) {
    qz::testing::write_text_file(folder / file, "new\n");
    answer("git_commit", R"({"projectPath":)" + quoted(folder.string()) + R"(,"message":"add a file"})");
    // Lists what the commit changed against its parent. A filtered file stored in its smudged form
    // would differ from the blob before it and appear beside the new file.
    const std::string listed =
        "cd " + shell_quote(folder.string()) + " && git diff-tree --no-commit-id --name-only -r HEAD";
    EXPECT_EQ(trimmed_output(listed), file);
  }
  static void touch(const std::filesystem::path& file) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    ASSERT_FALSE(error) << file;
    // Sets the time back an hour from what it was, so each call gives a time the index hasn't
    // recorded while the content stays the same. Going back rather than forward also keeps the
    // file older than the index, so git doesn't doubt a refreshed entry for being too recent.
    std::filesystem::last_write_time(file, written - std::chrono::hours(1), error);
    ASSERT_FALSE(error) << file;
  }
};

TEST_F(FilteredHandoverBridgeTest, TheMergeAndItsRecoveryWriteSmudgedFilesAndProveThemClean) {
  // Written without the SMUDGED line, so the blob is "first" and the file in the worktree stays in
  // that form; the smudged one appears where git writes the file anew.
  commit_in_session("a.dat", "first\n");
  repo_.commit_file("main.txt", "m\n", "main moves on");
  auto merged = answer("merge_handover_guarded", merge_arguments(rev(worktree(), "HEAD"), rev(repo_.path(), "main")));
  EXPECT_EQ(rev(repo_.path(), "HEAD"), text(merged, "postMergeHead"));
  // The merge wrote the file through the filter, as a checkout by the user's git would have done.
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "a.dat"), "SMUDGED\nfirst\n");
  // The core's own commit, which reads the files without the filters,
  // trusts what the index says of the one the merge wrote.
  commit_with_the_core(repo_.path(), "note.txt");
  // The stored blob has no SMUDGED line, although the file beside it does.
  EXPECT_EQ(repo_.git_output("cat-file blob HEAD:a.dat"), "first\n");
  EXPECT_EQ(users_status(repo_.path()), "");
  // Main has moved on since the merge, by the commit of note.txt, so this and not the merge commit
  // is the old base of the next step.
  const std::string base_after = rev(repo_.path(), "main");
  touch(repo_.path() / "a.dat");

  // Accepted by a bare ref move: the recovery sees the touched file as
  // unchanged, brings the new one along smudged, and proves it again.
  commit_in_session("b.dat", "second\n");
  const std::string second_tip = rev(worktree(), "HEAD");
  const std::string tree = repo_.git_output("merge-tree --write-tree main session");
  const std::string accepted = trimmed_output("cd " + shell_quote(repo_.path().string()) + " && git commit-tree " +
                                              tree.substr(0, tree.find('\n')) + " -p main -p session -m accepted");
  repo_.git("update-ref refs/heads/main " + accepted + " " + base_after);
  for (int round = 0; round < 2; ++round) {
    auto reconciled = answer("reconcile_handover_merge", merge_arguments(second_tip, base_after));
    EXPECT_EQ(text(reconciled, "postMergeHead"), accepted);
    EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "b.dat"), "SMUDGED\nsecond\n");
    EXPECT_EQ(users_status(repo_.path()), "");
    // After the first round this makes the second compare b.dat by content; after the second it
    // leaves the file touched for the merge that follows.
    touch(repo_.path() / "b.dat");
  }

  // A further merge over touched smudged files: every check of the
  // checkout passes.
  commit_in_session("c.dat", "third\n");
  // a.dat and b.dat are both smudged here, and the time of b.dat no longer matches the index, so
  // the merge goes through only if such files count as unchanged.
  auto again = answer("merge_handover_guarded", merge_arguments(rev(worktree(), "HEAD"), accepted));
  EXPECT_EQ(rev(repo_.path(), "main^1"), accepted);
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "c.dat"), "SMUDGED\nthird\n");
  EXPECT_EQ(users_status(repo_.path()), "");
  EXPECT_EQ(repo_.git_output("cat-file blob main:c.dat"), "third\n");
}

TEST_F(FilteredHandoverBridgeTest, TheSourceMergeWritesSmudgedFilesAndItsStateSeesThemClean) {
  commit_in_session("shared.txt", "session side\n");
  // Only main has this file, so merging main into session writes it to the worktree for the first
  // time, next to the conflict in shared.txt.
  repo_.commit_file("data.dat", "data\n", "main data");
  repo_.commit_file("shared.txt", "main side\n", "main edits");
  const std::string source_head = rev(worktree(), "HEAD");
  const std::string base_head = rev(repo_.path(), "main");

  auto prepared = call("prepare_merge_resolution", resolution_arguments(source_head, base_head));
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  EXPECT_NE(prepared.body.find(R"("phase":"conflicts")"), std::string::npos) << prepared.body;
  // No file counts as dirty although data.dat on disk differs from its blob by the SMUDGED line.
  EXPECT_NE(prepared.body.find(R"("dirtyFiles":[])"), std::string::npos) << prepared.body;
  EXPECT_EQ(qz::testing::read_text_file(worktree() / "data.dat"), "SMUDGED\ndata\n");

  qz::testing::write_text_file(worktree() / "shared.txt", "both sides\n");
  sh(worktree(), "add shared.txt");
  auto ready = answer("get_merge_resolution_state", resolution_arguments(source_head, base_head));
  ASSERT_EQ(text(ready, "phase"), "readyToFinalize");
  auto finalized = answer("finalize_merge_resolution",
                          resolution_arguments(source_head, base_head,
                                               R"(,"expectedResolutionTreeSha":")" + text(ready, "resolutionTreeSha") +
                                                   R"(","message":"Merge main into session")"));
  EXPECT_EQ(text(finalized, "phase"), "completedByAgent");
  EXPECT_EQ(repo_.git_output("cat-file blob session:data.dat"), "data\n");
  // A further commit by the core in the same worktree must not store the smudged file either, so
  // the blob is read again after it.
  commit_with_the_core(worktree(), "later.txt");
  EXPECT_EQ(repo_.git_output("cat-file blob session:data.dat"), "data\n");

  touch(worktree() / "data.dat");
  // The source head given is still the one from before the merge. The branch has since gained the
  // merge and the commit of later.txt, and the merge is recognized all the same.
  auto after = answer("get_merge_resolution_state", resolution_arguments(source_head, base_head));
  EXPECT_EQ(text(after, "phase"), "completedByAgent");
  EXPECT_EQ(users_status(worktree()), "");
}

// A filtered file the user's git wrote smudged and that was touched since:
// its stat data no longer vouches for it, so every tree the core commits
// hashes it again, and must do so through the clean filter.
TEST_F(FilteredHandoverBridgeTest, CommitsStoreATouchedFilteredFileInItsCleanForm) {
  repo_.commit_file("d.dat", "data\n", "main data");
  sh(worktree(), "merge -q --ff-only main");
  // The test rests on this: the fast-forward above has to have written the file smudged, or there
  // would be nothing for the clean filter to strip.
  ASSERT_EQ(qz::testing::read_text_file(worktree() / "d.dat"), "SMUDGED\ndata\n");
  touch(worktree() / "d.dat");

  // The reviewed checkpoint, its trees taken by the user's own git.
  qz::testing::write_text_file(worktree() / "work.txt", "unsaved\n");
  const std::string head = rev(worktree(), "HEAD");
  // Nothing is staged yet, so this is also the tree of HEAD: work.txt is untracked, and a changed
  // time doesn't alter what the index holds.
  const std::string index_tree = git::git_stdout_trimmed(worktree(), {"write-tree"}).value();
  const std::string in_worktree = "cd " + shell_quote(worktree().string()) + " && ";
  // Stages everything in a copy of the worktree's index, so the real index still matches
  // index_tree. The copy lies beside the worktree and not in it, or "add -A" would pick it up, and
  // it is removed even if a step fails.
  const std::string worktree_tree = trimmed_output(
      in_worktree + "cp \"$(git rev-parse --git-path index)\" ../users.index && GIT_INDEX_FILE=../users.index git add "
                    "-A && GIT_INDEX_FILE=../users.index git write-tree; rm -f ../users.index");
  // Staging into the copy may have recorded the file's present time there. Moving it back another
  // hour leaves a time that neither index knows.
  touch(worktree() / "d.dat");
  answer("commit_handover_checkpoint",
         R"({"worktreePath":)" + quoted(worktree().string()) +
             R"(,"integrationCapability":null,"expectedBranch":"session","expectedHeadSha":")" + head +
             R"(","expectedIndexTreeSha":")" + index_tree + R"(","expectedWorktreeTreeSha":")" + worktree_tree +
             R"(","message":"checkpoint"})");
  // The core arrives at the same tree as the user's git, which it could not if it had stored the
  // SMUDGED line.
  EXPECT_EQ(rev(worktree(), "HEAD^{tree}"), worktree_tree);
  EXPECT_EQ(repo_.git_output("cat-file blob session:d.dat"), "data\n");
  EXPECT_EQ(users_status(worktree()), "");

  // The core's commit of every change, and of chosen files.
  touch(worktree() / "d.dat");
  commit_with_the_core(worktree(), "later.txt");
  EXPECT_EQ(repo_.git_output("cat-file blob session:d.dat"), "data\n");
  touch(worktree() / "d.dat");
  qz::testing::write_text_file(worktree() / "shared.txt", "picked\n");
  // Only shared.txt is chosen. The filtered file isn't part of the choice, yet it must still come
  // out of the new commit's tree in its clean form.
  answer("git_commit_selected", R"({"projectPath":)" + quoted(worktree().string()) +
                                    R"(,"message":"pick","selectedPaths":["shared.txt"]})");
  EXPECT_EQ(repo_.git_output("cat-file blob session:d.dat"), "data\n");
  EXPECT_EQ(repo_.git_output("cat-file blob session:shared.txt"), "picked\n");
  EXPECT_EQ(users_status(worktree()), "");
}

// The core's other writes of a checkout put a filtered file there smudged,
// as the user's git would: a branch switch, its undo and a stash applied.
TEST_F(FilteredHandoverBridgeTest, SwitchesTheirUndoAndAStashWriteFilteredFilesSmudged) {
  repo_.commit_file("a.dat", "payload\n", "main data");
  repo_.git("switch -q -c other");
  repo_.commit_file("a.dat", "other\n", "other data");
  // commit_file left the file as it was given; it is this switch back that writes it smudged with
  // the content of main.
  repo_.git("switch -q main");
  // The user's git wrote a.dat in the index's second; once its stat data is
  // refreshed (older than the index) unfiltered reads trust it.
  const auto settle_users_write = [this] {
    touch(repo_.path() / "a.dat");
    repo_.git("update-index -q --refresh");
  };
  settle_users_write();
  const std::string project = quoted(repo_.path().string());
  auto preview = answer("switch_branch_preview", R"({"projectPath":)" + project + R"(,"name":"other","targetIsRemote":false})");
  ASSERT_NE(json::to_string(preview).find(R"("dirty":false)"), std::string::npos) << json::to_string(preview);
  // The ids the preview reported go back as the expected ones, so the switch is tied to the exact
  // state that was looked at.
  auto switched = answer(
      "switch_branch_guarded",
      R"({"projectPath":)" + project + R"(,"name":"other","targetIsRemote":false,"expectedTargetSha":")" +
          text(preview, "targetSha") + R"(","expectedSourceHeadSha":")" + text(preview, "sourceHeadSha") +
          R"(","expectedSourceIndexTreeSha":")" + text(preview, "sourceIndexTreeSha") +
          R"(","expectedSourceWorkingTreeSha":")" + text(preview, "sourceWorkingTreeSha") +
          R"(","strategy":null,"commitMessage":null})");
  // Comes from the branch "other", whose blob holds just "other"; the first line was added on
  // writing.
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "a.dat"), "SMUDGED\nother\n");
  EXPECT_EQ(users_status(repo_.path()), "");
  ASSERT_NE(switched.find("undo"), nullptr) << json::to_string(switched);
  // The undo token is passed on as the JSON the switch returned, without a look inside.
  answer("undo_git_op_guarded",
         R"({"projectPath":)" + project + R"(,"token":)" + json::to_string(*switched.find("undo")) + "}");
  EXPECT_EQ(repo_.git_output("symbolic-ref --short HEAD"), "main\n");
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "a.dat"), "SMUDGED\npayload\n");
  EXPECT_EQ(users_status(repo_.path()), "");

  qz::testing::write_text_file(repo_.path() / "a.dat", "stashed\n");
  // Puts "stashed" away and lets the user's git write the content of HEAD back, smudged, which is
  // why the file has to be settled again.
  repo_.git("stash push -q");
  settle_users_write();
  const std::string stash = rev(repo_.path(), "refs/stash");
  auto changes = answer("get_git_changes", R"({"projectPath":)" + project + "}");
  // The stash is named by its object id rather than its position in the list, together with the
  // proof of the changes as just read.
  answer("apply_git_stash", R"({"projectPath":)" + project + R"(,"stashOid":")" + stash + R"(","expectedProof":)" +
                                json::to_string(*changes.find("proof")) + "}");
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "a.dat"), "SMUDGED\nstashed\n");
  // The applied stash shows as an unstaged change to this one file; a stash that had been staged
  // would give an empty list.
  EXPECT_EQ(repo_.git_output("diff --name-only"), "a.dat\n");
}

// The core's commit of every change hashes each changed filtered file
// through the clean filter once, as the user's "git add -A" and "git
// commit" do: the re-check of the checkout under its lock and the writing
// of the trees trust what that pass hashed, for files that have not changed
// since (changed over a second before the index, so git need not look
// again).
TEST_F(FilteredHandoverBridgeTest, ACommitOfEveryChangeRunsTheCleanFilterOncePerChangedFile) {
  const auto runs = elsewhere_.path() / "clean-runs.log";
  const auto counting = elsewhere_.path() / "counting-clean.sh";
  // Notes the path it is given, then hands over to the real clean script, which reads the same
  // standard input. The log thus gains one line for each run.
  qz::testing::write_text_file(counting, "#!/bin/sh\necho \"$1\" >> " + shell_quote(runs.string()) + "\nexec " +
                                             shell_quote((elsewhere_.path() / "clean.sh").string()) + "\n");
  std::filesystem::permissions(counting, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  // Git replaces %f with the path of the file being filtered. Path and placeholder are quoted
  // together to reach the configuration as one value, which replaces the command set by SetUp.
  repo_.git("config filter.pfx.clean " + shell_quote(counting.string() + " %f"));
  for (const char* file : {"a.dat", "b.dat"}) {
    qz::testing::write_text_file(repo_.path() / file, std::string(file) + "\n");
    // An hour back puts the file well over a second before the index that will be written, so git
    // has no need to read it again.
    touch(repo_.path() / file);
  }

  answer("git_commit", R"({"projectPath":)" + quoted(repo_.path().string()) + R"(,"message":"data"})");
  // One line per file. If a later step hashed them again, their names would stand in the log
  // twice. The log is read before the user's status runs, which could call the filter as well.
  EXPECT_EQ(qz::testing::read_text_file(runs), "a.dat\nb.dat\n");
  EXPECT_EQ(repo_.git_output("cat-file blob HEAD:a.dat"), "a.dat\n");
  EXPECT_EQ(users_status(repo_.path()), "");
}

// A merge in the main checkout stopped on a conflict, resolved and staged.
class ContinueMergeBridgeTest : public HandoverGitBridgeTest {
 protected:
  void SetUp() override {
    HandoverGitBridgeTest::SetUp();
    commit_in_session("shared.txt", "session side\n");
    repo_.commit_file("shared.txt", "main side\n", "main edits");
    // The merge stops on the conflict with a failing exit status; "|| true" hides that from the
    // helper.
    repo_.git("merge -q session >/dev/null 2>&1 || true");
    repo_.write("shared.txt", "resolved\n");
    repo_.git("add shared.txt");
    // Main's head from before the merge commit: resolving and staging don't move it.
    reviewed_head_ = rev(repo_.path(), "HEAD");
  }
  // Returns the proof as JSON text, ready to be pasted into a request, or "null" if the state has
  // none. It describes the moment of the call, so the tests take a fresh one after each change.
  std::string proof() {
    auto state = answer("get_merge_conflict_state", project());
    return state.find("proof") != nullptr ? json::to_string(*state.find("proof")) : std::string("null");
  }
  std::string project() const { return R"({"projectPath":)" + quoted(repo_.path().string()) + "}"; }
  // A blank message finishes with git's prepared one ("merge --continue").
  qz::testing::HttpReply continue_with(const std::string& reviewed, const std::string& message = "  ") {
    // The proof goes in as it is because it is JSON already, whereas the message is plain text and
    // gets quoted.
    return call("continue_merge", R"({"projectPath":)" + quoted(repo_.path().string()) + R"(,"expectedProof":)" +
                                      reviewed + R"(,"message":)" + quoted(message) + "}");
  }
  // Each call replaces the hook before it. Git runs the hook from the top of the checkout, so
  // paths such as .git/index.lock in the body are relative to that.
  void hook(const std::string& body) {
    const auto file = repo_.path() / ".git" / "hooks" / "pre-commit";
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  }
  // The staged entries and git's merge files, byte for byte (git may
  // refresh the index's stat data on any read, so its entries are compared).
  std::string merge_files() const {
    std::string all = repo_.git_output("ls-files --stage") + ";";
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"}) {
      const auto file = repo_.path() / ".git" / name;
      // A missing file is recorded as "-", so a file that vanished makes the text differ just as a
      // changed one does.
      all += std::string(name) + "=" + (std::filesystem::exists(file) ? qz::testing::read_text_file(file) : "-") + ";";
    }
    return all;
  }

  // Where HEAD must still stand after each refused or rolled-back attempt, and the first parent of
  // the merge once it is completed.
  std::string reviewed_head_;
};

// git follows a MERGE_HEAD that is a link; the merge's heads are never read
// from a file elsewhere.
TEST_F(ContinueMergeBridgeTest, AMergeHeadLinkedElsewhereIsNotReadAsThePendingMerge) {
  qz::testing::ScopedTempDir outside;
  const auto merge_head = repo_.path() / ".git" / "MERGE_HEAD";
  // The copy has the same bytes as the original, so the refusal can only come from the entry being
  // a link.
  std::filesystem::copy_file(merge_head, outside.path() / "copy");
  std::filesystem::remove(merge_head);
  std::filesystem::create_symlink(outside.path() / "copy", merge_head);
  auto reply = call("get_merge_conflict_state", project());
  EXPECT_EQ(reply.status, 422);
  EXPECT_NE(reply.body.find(R"("message":"Couldn't inspect the pending merge.")"), std::string::npos) << reply.body;
  EXPECT_TRUE(std::filesystem::is_symlink(merge_head));
}

TEST_F(ContinueMergeBridgeTest, AStaleProofIsRefusedAndHooksNeverKeepAChangedMerge) {
  const std::string stale = proof();
  // Changes the file without staging it. The index is as it was, so the refusal shows that the
  // proof covers the working files too.
  repo_.write("shared.txt", "edited after review\n");
  auto refused = continue_with(stale);
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find(R"("kind":"stalePreview")"), std::string::npos) << refused.body;
  repo_.write("shared.txt", "resolved\n");

  // A commit killed while the index lock exists (as at its time limit):
  // the lock left behind is named in the answer and the merge restored.
  const auto index_lock = repo_.path() / ".git" / "index.lock";
  // Creates the lock, then kills the hook's parent, which is the git process making the commit.
  // That signal can't be caught, so git has no chance to clean up after itself.
  hook(": > .git/index.lock; kill -9 $PPID");
  // Taken once and compared after each of the three failures: every one has to leave the staged
  // entries and the merge files as they were here.
  const std::string before = merge_files();
  auto locked = continue_with(proof(), "Finish the merge");
  EXPECT_EQ(locked.status, 422);
  EXPECT_NE(locked.body.find("left behind: " + index_lock.string()), std::string::npos) << locked.body;
  EXPECT_EQ(merge_files(), before);
  // Git won't write the index while this file exists, so the attempts below would fail on it
  // instead of on their own hooks.
  std::filesystem::remove(index_lock);

  // A pre-commit hook that exits with an error makes git give up before it creates the commit.
  hook("exit 1");
  auto rejected = continue_with(proof());
  EXPECT_EQ(rejected.status, 422);
  EXPECT_NE(rejected.body.find("Git couldn't finish the merge. Your reviewed index was restored."), std::string::npos)
      << rejected.body;
  EXPECT_EQ(merge_files(), before);
  EXPECT_EQ(rev(repo_.path(), "HEAD"), reviewed_head_);

  // This hook succeeds but stages one more file, so a commit is made whose content isn't what the
  // proof described; HEAD has to go back afterwards.
  hook("echo extra > extra.txt && git add extra.txt");
  auto changed = continue_with(proof());
  EXPECT_EQ(changed.status, 422);
  EXPECT_NE(changed.body.find("A Git hook changed the reviewed merge. The commit was rolled back"), std::string::npos)
      << changed.body;
  EXPECT_EQ(rev(repo_.path(), "HEAD"), reviewed_head_);
  EXPECT_EQ(merge_files(), before);

  std::filesystem::remove(repo_.path() / ".git" / "hooks" / "pre-commit");
  // The hook's file was not part of the reviewed merge, so it goes too before a new proof is
  // taken.
  std::filesystem::remove(repo_.path() / "extra.txt");
  auto completed = continue_with(proof());
  ASSERT_EQ(completed.status, 200) << completed.body;
  EXPECT_NE(completed.body.find(R"("message":"Merge completed with the reviewed resolutions.")"), std::string::npos)
      << completed.body;
  // The finished merge has the reviewed head as its first parent and session as its second, the
  // order git's own merge gives.
  EXPECT_EQ(rev(repo_.path(), "HEAD^1"), reviewed_head_);
  EXPECT_EQ(rev(repo_.path(), "HEAD^2"), rev(repo_.path(), "session"));
}

}  // namespace
}  // namespace qz::lib

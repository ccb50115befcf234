// Going back to a checkpoint through the shell bridge, in a linked worktree
// under the default worktree root of a temporary HOME.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/bridge_call_fixture.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "support/git_repo.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib::studio_restore_bridge_test {
namespace {

namespace fs = std::filesystem;
using qz::testing::shell_quote;
using ::testing::HasSubstr;

// Builds the whole expected reply body, so tests can compare it exactly. Arguments are pasted in
// without JSON escaping, so a quote or backslash in them must already be escaped. An omitted
// detail still yields "detail":"".
std::string refusal(const std::string& code, const std::string& message, const std::string& detail = {}) {
  return R"({"code":")" + code + R"(","message":")" + message + R"(","detail":")" + detail + R"("})";
}

class StudioRestoreBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    app_.state().manage(sandbox_.shared_state());
    // The gate is built from the sandbox's own database and lifecycle gate, so the command and the
    // sandbox work on the same state.
    app_.state().manage(std::make_shared<worktree::WorkspaceWriteGate>(*sandbox_.state().database,
                                                                       sandbox_.state().worktree_lifecycle_gate));
    fs::create_directories(worktree().parent_path());
    // The tests switch back to this branch by its name, session, after committing on others.
    sandbox_.repo().git("worktree add -q -b session " + shell_quote(worktree().string()));
  }

  [[nodiscard]] fs::path quillarbor_home() const { return sandbox_.home() / ".quillarbor"; }
  [[nodiscard]] fs::path worktree() const { return quillarbor_home() / "worktrees" / "s1"; }
  // In a linked worktree .git is a file; its HEAD, index, index.lock and MERGE_HEAD live here in
  // the main repository, under the last component of the worktree's path.
  [[nodiscard]] fs::path worktree_git_dir() const { return sandbox_.project() / ".git" / "worktrees" / "s1"; }

  // "git <args>" in `folder` (the worktree unless named).
  void git(const std::string& args, const fs::path& folder = {}) const {
    // args reaches the shell as written, so callers quote whatever needs it.
    sandbox_.repo().git("-C " + shell_quote((folder.empty() ? worktree() : folder).string()) + " " + args);
  }
  [[nodiscard]] std::string git_line(const std::string& args, const fs::path& folder = {}) const {
    std::string out =
        sandbox_.repo().git_output("-C " + shell_quote((folder.empty() ? worktree() : folder).string()) + " " + args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Commits on whichever branch the worktree has checked out and returns the full hash. Everything
  // unsaved is swept in by add -A, and text equal to what HEAD holds would leave git nothing to
  // commit.
  std::string commit(const std::string& file, const std::string& text, const std::string& message) {
    qz::testing::write_text_file(worktree() / file, text);
    git("add -A");
    git("commit -q -m " + shell_quote(message));
    return git_line("rev-parse HEAD");
  }

  // target goes into the JSON unescaped, so a caller's "\\n" arrives at the command as a real
  // newline.
  qz::testing::HttpReply restore(const std::string& target, const fs::path& folder = {}) {
    return call("studio_restore_turn", R"({"worktreePath":")" + (folder.empty() ? worktree() : folder).string() +
                                           R"(","targetSha":")" + target + R"("})");
  }

  qz::testing::LiveSessionSandbox sandbox_;
};

// Unsaved work (an untracked file too) is committed first, then the
// checkpoint's tree is recorded as a new commit on top: nothing rewritten.
TEST_F(StudioRestoreBridgeTest, GoingBackSavesTheWorkThenRecordsTheCheckpointAsANewCommit) {
  const std::string checkpoint = commit("a.txt", "one\n", "first turn");
  commit("b.txt", "bee\n", "second turn");
  qz::testing::write_text_file(worktree() / "a.txt", "edited\n");
  qz::testing::write_text_file(worktree() / "notes/untracked.txt", "keep me\n");

  // The target is the first 12 digits of the hash with blanks and a JSON newline around it; the
  // reply must still name the full hash in restoredFrom.
  auto reply = restore("  " + checkpoint.substr(0, 12) + "\\n ");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string head = git_line("rev-parse HEAD");
  EXPECT_EQ(reply.body, R"({"newSha":")" + head + R"(","restoredFrom":")" + checkpoint + R"("})");

  // Newest first: the restore commit, the commit that saved the edits, then the two turns, still
  // in place. The subject shortens the hash to 8 digits although 12 were sent.
  EXPECT_EQ(git_line("log --format=%s -4"), "Went back to " + checkpoint.substr(0, 8) +
                                                "\nSaved your work before going back\nsecond turn\nfirst turn");
  // Trees are compared because the commits differ: the restore is a new commit whose content
  // equals the checkpoint's.
  EXPECT_EQ(git_line("rev-parse HEAD^{tree}"), git_line("rev-parse " + checkpoint + "^{tree}"));
  EXPECT_EQ(git_line("status --porcelain --untracked-files=all"), "");
  EXPECT_EQ(qz::testing::read_text_file(worktree() / "a.txt"), "one\n");
  // b.txt came with the second turn and the note was never in the checkpoint, so both leave the
  // folder; the note survives in HEAD~1, the saving commit.
  EXPECT_FALSE(fs::exists(worktree() / "b.txt"));
  EXPECT_FALSE(fs::exists(worktree() / "notes" / "untracked.txt"));
  EXPECT_EQ(git_line("show HEAD~1:notes/untracked.txt"), "keep me");
  EXPECT_EQ(git_line("show HEAD~1:a.txt"), "edited");
}

// Every refusal found before a write leaves HEAD, index and files alone.
TEST_F(StudioRestoreBridgeTest, RefusalsAnswerTheirCodeAndChangeNothing) {
  const std::string checkpoint = commit("a.txt", "one\n", "first turn");
  const std::string head = commit("a.txt", "two\n", "second turn");
  // Branching from the checkpoint gives a commit that the shared object store holds but that is no
  // ancestor of the session's head, so it is found yet unreachable.
  git("checkout -q -b other " + checkpoint);
  const std::string elsewhere = commit("c.txt", "sea\n", "other turn");
  git("checkout -q session");

  qz::testing::ScopedTempDir plain;
  qz::testing::ScopedTempDir outside;
  // A genuine linked worktree, wrong only in its location; the clone below is the reverse, in the
  // right place but with its own main checkout.
  sandbox_.repo().git("worktree add -q -b outside " + shell_quote((outside.path() / "wt").string()));
  // A main checkout inside the managed root, asked at its top and below it.
  const fs::path clone = quillarbor_home() / "worktrees" / "clone";
  sandbox_.repo().git("clone -q . " + shell_quote(clone.string()));
  fs::create_directories(clone / "sub");

  const std::string kNotIsolated =
      "Going back only works inside an isolated Quillarbor workspace, never in your main checkout.";
  const std::string kUnknown = "That checkpoint does not exist in this workspace.";
  struct Case {
    std::string name;
    fs::path folder;
    std::string target;
    std::string expected;
  };
  // An empty folder stands for the session worktree. The blank target holds a JSON tab, so it is
  // empty only after trimming. "--all" must get the same answer as "nope" instead of being taken
  // as an option to git.
  const Case cases[] = {
      {"not a repository", plain.path(), checkpoint,
       refusal("notARepo", "This folder is not a Git repository.")},
      {"the project's main checkout", sandbox_.project(), checkpoint, refusal("notAnIsolatedWorkspace", kNotIsolated)},
      {"a main checkout in the managed root", clone, checkpoint, refusal("notAnIsolatedWorkspace", kNotIsolated)},
      {"below a main checkout in the managed root", clone / "sub", checkpoint,
       refusal("notAnIsolatedWorkspace", kNotIsolated)},
      {"a linked worktree outside the managed root", outside.path() / "wt", checkpoint,
       refusal("notAnIsolatedWorkspace", kNotIsolated)},
      {"a blank checkpoint", {}, " \\t ", refusal("noTargetSelected", "No checkpoint was selected.")},
      {"an unknown checkpoint", {}, "nope", refusal("unknownTarget", kUnknown, "fatal: Needed a single revision")},
      {"an option-like checkpoint", {}, "--all", refusal("unknownTarget", kUnknown, "fatal: Needed a single revision")},
      {"a checkpoint of another branch", {}, elsewhere,
       refusal("unreachableTarget", "That checkpoint is not part of this workspace's history.",
               elsewhere + " is not an ancestor of " + head)},
      {"the checkpoint HEAD already is", {}, head,
       refusal("nothingToRestore", "Nothing to restore \xE2\x80\x94 your files already match that checkpoint.")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto reply = restore(test_case.target, test_case.folder);
    EXPECT_NE(reply.status, 200);
    EXPECT_EQ(reply.body, test_case.expected);
  }
  // Checked once after the loop, since no case may move the session's HEAD or dirty its files.
  EXPECT_EQ(git_line("rev-parse HEAD"), head);
  EXPECT_EQ(git_line("status --porcelain --untracked-files=all"), "");
}

// A merge in progress is refused before the checkpoint is even looked at,
// and so is an index left with unmerged entries.
TEST_F(StudioRestoreBridgeTest, AnOperationInProgressIsRefused) {
  const std::string checkpoint = commit("a.txt", "one\n", "first turn");
  git("checkout -q -b other");
  commit("a.txt", "theirs\n", "other turn");
  git("checkout -q session");
  const std::string head = commit("a.txt", "ours\n", "second turn");
  // Run directly because this merge has to fail: both branches changed the one line of a.txt, from
  // "one" to "theirs" and to "ours".
  const std::string merge = "git -C " + shell_quote(worktree().string()) + " merge -q other >/dev/null 2>&1";
  ASSERT_NE(std::system(merge.c_str()), 0);
  ASSERT_TRUE(fs::exists(worktree_git_dir() / "MERGE_HEAD"));

  const std::string message = "A merge is still being resolved. Finish or cancel it before going back.";
  // A blank target would otherwise answer noTargetSelected, so this reply shows the merge check
  // comes first.
  EXPECT_EQ(restore("").body, refusal("operationInProgress", message, "MERGE_HEAD exists"));
  // The marker is written by hand; the message still speaks of a merge, and only the detail tells
  // the two apart.
  qz::testing::write_text_file(worktree_git_dir() / "CHERRY_PICK_HEAD", head + "\n");
  fs::remove(worktree_git_dir() / "MERGE_HEAD");
  EXPECT_EQ(restore(checkpoint).body, refusal("operationInProgress", message, "CHERRY_PICK_HEAD exists"));
  fs::remove(worktree_git_dir() / "CHERRY_PICK_HEAD");
  // With both markers gone, the conflicted entries of a.txt in the index are the only trace left
  // of the merge.
  EXPECT_EQ(restore(checkpoint).body,
            refusal("operationInProgress", message, "the index contains unmerged entries"));
  EXPECT_EQ(git_line("rev-parse HEAD"), head);
}

// A step git could not do answers gitFailed naming that step.
TEST_F(StudioRestoreBridgeTest, AGitFailureNamesTheStepThatFailed) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
    std::string detail_part;
  };
  // Git creates index.lock before it rewrites the index, so a file already there makes that step
  // fail.
  const auto lock_index = [this] { qz::testing::write_text_file(worktree_git_dir() / "index.lock", ""); };
  qz::testing::UserGitConfig user_config;
  const auto signer = quillarbor_home() / "signer.sh";
  // The same index lock stops two different steps: with an unsaved edit the saving commit fails,
  // while a clean worktree has nothing to save and fails on putting files back. The signing case
  // also starts clean, so the first commit to need a signature is the restore's own.
  const Case cases[] = {
      {"unsaved work with the index locked",
       [&] {
         qz::testing::write_text_file(worktree() / "a.txt", "unsaved\n");
         lock_index();
       },
       "Git couldn't save your work before going back.", "index.lock"},
      {"a clean worktree with the index locked", lock_index, "Git couldn't put your files back.", "index.lock"},
      {"the user's signing program refusing the restore commit",
       [&] {
         qz::testing::write_text_file(signer, "#!/bin/sh\nexit 1\n");
         fs::permissions(signer, fs::perms::owner_all);
         user_config.set("gpg.program", signer.string());
         git("config commit.gpgSign true");
       },
       "Git couldn't record the restore.", "gpg failed to sign the data"},
      {"the lifecycle lock taken by a folder",
       [this] { fs::create_directories(quillarbor_home() / "worktree-lifecycle.lock"); },
       "Git couldn't reserve this workspace.", "Could not lock worktree lifecycle: "},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Drops what the previous case left in the index and files, so a.txt is back at "two" and
    // committing "one" is a real change.
    git("reset -q --hard");
    const std::string checkpoint = commit("a.txt", "one\n", "first turn");
    const std::string head = commit("a.txt", "two\n", "second turn");
    test_case.arrange();

    auto reply = restore(checkpoint);
    EXPECT_NE(reply.status, 200);
    // Matched up to the opening quote of detail, whose text is git's own and is checked only for a
    // telling part.
    EXPECT_THAT(reply.body, HasSubstr(R"({"code":"gitFailed","message":")" + test_case.message + R"(","detail":")"));
    EXPECT_THAT(reply.body, HasSubstr(test_case.detail_part));
    EXPECT_EQ(git_line("rev-parse HEAD"), head);

    // Each case's obstacle must go before the next reset and commits, which a lock or forced
    // signing would stop. Removing a path that does not exist is no error, so the cleanup runs
    // unchanged for every case.
    fs::remove(worktree_git_dir() / "index.lock");
    git("config commit.gpgSign false");
    fs::remove(quillarbor_home() / "worktree-lifecycle.lock");
  }
}

}  // namespace
}  // namespace qz::lib::studio_restore_bridge_test

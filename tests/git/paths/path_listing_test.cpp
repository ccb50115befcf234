/*
 * Runs readers that return file names, status, diffs, stashes and conflicts against a real
 * repository whose names git would quote or a parser could split, and expects every name back
 * unchanged. The fixture commits the same names on main and topic, and each test then brings the
 * checkout into the state its readers need: commits alone, a linked worktree, unstaged edits, a
 * stash or a stopped merge. Names are compared without regard to order, against unusual_names() or
 * a list built from it. File contents are single words that tell the revisions apart, so a side
 * read from the wrong place shows as the wrong word.
 */
#include "git/paths/path_listing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/conflicts/conflict_file_versions.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/conflicts/merge_heads.hpp"
#include "git/diffs/commit_stat.hpp"
#include "git/diffs/git_diff_result.hpp"
#include "git/diffs/worktree_diff.hpp"
#include "git/evidence/turn_git_evidence.hpp"
#include "git/expert/commit_history_operation.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/ref_comparison.hpp"
#include "git/expert/stash_list.hpp"
#include "git/handover/handover_merge_reconcile.hpp"
#include "git/history/diff_listing.hpp"
#include "git/history/working_diff.hpp"
#include "git/hunks/hunk_action.hpp"
#include "git/merge/merge_tree.hpp"
#include "git/merge_preview/branch_merge_preview.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/resolution/merge_resolution_state.hpp"
#include "git/scan/session_change_scan.hpp"
#include "git/status/project_git_status.hpp"
#include "git/status/source_inspection.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using ::testing::UnorderedElementsAreArray;
using testing::GitRepo;
using testing::IsOk;

// The names git quotes in its line listings ("caf\303\251 \303\274.txt",
// "line\nbreak.txt"), one with a blank, and one an option parser would take.
const std::vector<std::string>& unusual_names() {
  // Built on the first call and then shared by reference. The first name is also used through
  // front() to make an untracked "new café ü.txt", and the third is singled out by its line feed,
  // so a change here has to be followed in those tests.
  static const std::vector<std::string> names = {"café ü.txt", "two words.txt", "line\nbreak.txt",
                                                 "-leading-dash.txt"};
  return names;
}

// main holds every name with "one\n"; topic (one commit ahead) changes each
// to "two\n". The checkout stays on main.
class UnusualNames : public ::testing::Test {
 protected:
  UnusualNames() {
    for (const std::string& name : unusual_names()) repo_.write(name, "one\n");
    // Staging the whole folder keeps the names off the command line, where they would need quoting
    // and the leading dash could be taken for an option.
    repo_.git("add -A");
    repo_.git("commit -q -m base");
    repo_.git("switch -q -c topic");
    for (const std::string& name : unusual_names()) repo_.write(name, "two\n");
    // "-a" is enough from here on, since the base commit made every name a tracked file.
    repo_.git("commit -q -a -m topic");
    // Tests rely on starting from main: the files then hold "one\n", and topic is free to be
    // checked out in a linked worktree.
    repo_.git("switch -q main");
  }

  // Each name changed on main too, committed: merging topic conflicts in all.
  void diverge_main() {
    // Has to run while main is checked out, as the constructor leaves it. Base, main and topic
    // then hold "one", "three" and "two" on the same single line, so git cannot settle any of the
    // files by itself.
    for (const std::string& name : unusual_names()) repo_.write(name, "three\n");
    repo_.git("commit -q -a -m main");
  }

  // The one line git prints for `args`, without its line feed.
  [[nodiscard]] std::string git_line(const std::string& args) const {
    std::string line = repo_.git_output(args);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  [[nodiscard]] std::string commit_of(const std::string& revision) const { return git_line("rev-parse " + revision); }
  [[nodiscard]] std::string topic_tip() const { return commit_of("topic"); }

  // gtest builds a new fixture object for each test, so a test may commit, stash or leave a merge
  // unfinished without touching the next one.
  GitRepo repo_;
};

// Works for any record with a path member. Order and repeats are kept, so a file listed twice
// still fails the unordered matcher, which wants the same number of elements.
template <class File>
std::vector<std::string> paths_of(const std::vector<File>& files) {
  std::vector<std::string> paths;
  for (const File& file : files) paths.push_back(file.path);
  return paths;
}

// Quoted names came back as "\"caf\\303\\251 ...\"" with both sides empty.
TEST_F(UnusualNames, CommitAndBranchDiffsNameEachFileAndReadBothSides) {
  // topic is one commit ahead of main, so the diff of its tip and the diff between the branches
  // hold the same change, and one loop can check both.
  const GitDiffResult commit = read_commit_diff(repo_.path(), topic_tip());
  auto branch = read_branch_diff(repo_.path(), "topic", "main");
  ASSERT_THAT(branch, IsOk());
  // Pointers spare a copy of each result. Taking &*branch is valid only after the assertion above,
  // which ends the test when the read failed.
  for (const GitDiffResult* result : std::vector<const GitDiffResult*>{&commit, &*branch}) {
    EXPECT_THAT(paths_of(result->files), UnorderedElementsAreArray(unusual_names()));
    for (const GitDiffFile& file : result->files) {
      SCOPED_TRACE(file.path);
      EXPECT_EQ(file.status, "M");
      EXPECT_EQ(file.old_content, "one\n");
      EXPECT_EQ(file.new_content, "two\n");
    }
  }
}

TEST_F(UnusualNames, WorktreeDiffReadsTheCheckoutSide) {
  testing::ScopedTempDir place;
  const auto worktree = place.path() / "wt";
  // git refuses to check out a branch that another checkout holds, so this works only because the
  // main checkout is on main.
  repo_.git("worktree add -q " + testing::shell_quote(worktree.string()) + " topic");
  // The linked worktree has no edits of its own, so what differs comes from topic's commit: "one"
  // on the old side, "two" on the new.
  const GitDiffResult diff = read_worktree_diff(repo_.path(), worktree);
  EXPECT_THAT(paths_of(diff.files), UnorderedElementsAreArray(unusual_names()));
  for (const GitDiffFile& file : diff.files) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(file.old_content, "one\n");
    EXPECT_EQ(file.new_content, "two\n");
  }
}

TEST_F(UnusualNames, CommitStatAndExpertFileLists) {
  EXPECT_THAT(paths_of(read_commit_stat(repo_.path(), topic_tip()).files),
              UnorderedElementsAreArray(unusual_names()));

  // Each target carries both the branch name and the commit it points to at this moment.
  const ExpertRefTarget base{.kind = ExpertRefKind::kLocalBranch, .name = "main", .oid = commit_of("main")};
  const ExpertRefTarget head{.kind = ExpertRefKind::kLocalBranch, .name = "topic", .oid = topic_tip()};
  auto compared = compare_git_refs(repo_.path(), base, head, 10);
  ASSERT_THAT(compared, IsOk());
  EXPECT_THAT(paths_of(compared->files), UnorderedElementsAreArray(unusual_names()));

  // The picked commit's parent is main's tip, so the files it would bring are exactly the unusual
  // names.
  auto picked = preview_commit_history_operation(repo_.path(), topic_tip(), CommitHistoryOperation::kCherryPick);
  ASSERT_THAT(picked, IsOk());
  EXPECT_THAT(paths_of(picked->files), UnorderedElementsAreArray(unusual_names()));
}

TEST_F(UnusualNames, ChangeListAndStatusReaders) {
  for (const std::string& name : unusual_names()) repo_.write(name, "edited\n");
  // An untracked file beside the four edited ones, so readers that saw only tracked changes would
  // come back one short of the five expected paths.
  repo_.write("new " + unusual_names().front(), "fresh\n");
  std::vector<std::string> expected = unusual_names();
  expected.push_back("new " + unusual_names().front());

  auto changes = load_git_changes(repo_.path());
  ASSERT_THAT(changes, IsOk());
  EXPECT_THAT(paths_of(changes->files), UnorderedElementsAreArray(expected));

  EXPECT_THAT(git_status_porcelain(repo_.path()), UnorderedElementsAreArray(expected));
  // This reader gives a count instead of names. A name split at its line feed would raise it from
  // 5 to 6.
  EXPECT_EQ(read_git_status(repo_.path()).uncommitted_changes, expected.size());

  auto inspected = inspect_worktree_source_changes(repo_.path());
  ASSERT_THAT(inspected, IsOk());
  EXPECT_THAT(paths_of(inspected->changes), UnorderedElementsAreArray(expected));

  auto scanned = scan_session_workspace_changes(
      "s", SessionWorkspace{.session_id = "s", .project_path = repo_.path().string(), .isolation = "none"});
  ASSERT_THAT(scanned, IsOk());
  EXPECT_THAT(paths_of(scanned->changes), UnorderedElementsAreArray(expected));

  const GitWorkingDiff working = read_working_diff(repo_.path(), std::nullopt);
  EXPECT_EQ(working.files, expected.size());
  // The header holds the name's own bytes without quotes, as git prints it with core.quotePath
  // off.
  EXPECT_THAT(working.diff, ::testing::HasSubstr("diff --git a/café ü.txt b/café ü.txt\n"));

  const TurnGitEvidence evidence = capture_turn_git_evidence(repo_.path(), std::nullopt);
  EXPECT_THAT(evidence.changed_files, UnorderedElementsAreArray(expected));
  EXPECT_THAT(paths_of(evidence.files), UnorderedElementsAreArray(expected));

  // Nothing has been staged in this test, so the unstaged and untracked paths together are the
  // whole list.
  auto unsettled = list_unstaged_and_untracked_paths(repo_.path());
  ASSERT_THAT(unsettled, IsOk());
  EXPECT_THAT(*unsettled, UnorderedElementsAreArray(expected));
  // A checkout that is not clean is no error here: the call succeeds and returns the paths that
  // make it so.
  auto dirty = verify_base_checkout_clean(repo_.path(), commit_of("HEAD"));
  ASSERT_THAT(dirty, IsOk());
  EXPECT_THAT(*dirty, UnorderedElementsAreArray(expected));
}

// A patch header named "caf\303\251 \303\274.txt"; the hunk must still apply.
TEST_F(UnusualNames, ChangeDiffNamesTheFileAndItsHunkStages) {
  for (const std::string& name : unusual_names()) repo_.write(name, "edited\n");
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    // Read afresh for each name, after the hunk of the name before it was staged, so the hunk id
    // and the proof passed on below describe the index as it is now.
    auto diff = load_git_change_diff(repo_.path(), name, GitChangeArea::kUnstaged);
    ASSERT_THAT(diff, IsOk());
    // git quotes a name with a control character in a patch header whatever core.quotePath says,
    // so the plain header cannot be expected for the name with a line feed. Its hunk must still
    // apply.
    if (name.find('\n') == std::string::npos) {
      EXPECT_THAT(diff->diff, ::testing::StartsWith("diff --git a/" + name + " b/" + name + "\n"));
    }
    ASSERT_TRUE(diff->hunk_mutation_supported) << diff->hunk_unsupported_reason.value_or("");
    ASSERT_EQ(diff->hunks.size(), 1u);
    ASSERT_THAT(run_hunk_action(repo_.path(), name, diff->hunks[0].id, diff->proof, true), IsOk());
  }
  // With "-z" the names end in NUL and stay unquoted, so the name with a line feed counts as one
  // and the total is 4.
  EXPECT_EQ(split_nul_fields(repo_.git_output("diff --cached --name-only -z")).size(), unusual_names().size());
}

TEST_F(UnusualNames, StashCountsEachFileOnce) {
  for (const std::string& name : unusual_names()) repo_.write(name, "edited\n");
  repo_.git("stash push -q");
  auto stashes = list_stash_entries(repo_.path());
  ASSERT_THAT(stashes, IsOk());
  ASSERT_EQ(stashes->size(), 1u);
  // Four edited files in one stash entry give 4. Splitting the listing at line feeds would give 5.
  EXPECT_EQ(stashes->front().file_count, unusual_names().size());
}

TEST_F(UnusualNames, ConflictReadersNameEachConflictedFile) {
  diverge_main();
  // The preview and the merge tree are asked before the real merge starts, while the checkout is
  // still clean.
  auto preview = preview_branch_merge(repo_.path(), "topic");
  ASSERT_THAT(preview, IsOk());
  EXPECT_TRUE(preview->will_conflict);
  EXPECT_THAT(preview->conflict_files, UnorderedElementsAreArray(unusual_names()));
  EXPECT_EQ(preview->files_changed, unusual_names().size());

  const std::string main_tip = commit_of("main");
  auto merged_tree = write_merge_tree(repo_.path(), MergeTreeSides{.source = topic_tip(), .destination = main_tip});
  // Conflicts are reported through the error side of the result, which carries the file names.
  ASSERT_FALSE(merged_tree.has_value());
  EXPECT_THAT(merged_tree.error().files, UnorderedElementsAreArray(unusual_names()));

  // The merge stops on the conflicts (GitRepo::git wants success).
  const std::string merge = "cd " + testing::shell_quote(repo_.path().string()) + " && git merge -q topic >/dev/null";
  // A merge that stops on conflicts exits with a non-zero status and leaves unmerged entries in
  // the index, the state all the readers below are asked about.
  ASSERT_NE(std::system((merge + " 2>&1").c_str()), 0);
  EXPECT_THAT(read_conflict_summary(repo_.path()).conflicted_files, UnorderedElementsAreArray(unusual_names()));
  auto state = read_merge_conflict_state(repo_.path());
  ASSERT_THAT(state, IsOk());
  EXPECT_THAT(state->conflicted_files, UnorderedElementsAreArray(unusual_names()));
  auto unmerged = list_unmerged_paths(repo_.path());
  ASSERT_THAT(unmerged, IsOk());
  EXPECT_THAT(*unmerged, UnorderedElementsAreArray(unusual_names()));
  EXPECT_THAT(list_conflicted_files(repo_.path()), UnorderedElementsAreArray(unusual_names()));
  for (const std::string& name : unusual_names()) {
    SCOPED_TRACE(name);
    auto versions = read_conflict_file_versions(repo_.path(), name, *state->proof);
    ASSERT_THAT(versions, IsOk());
    // The base is the fixture's first commit, "ours" is main, which is checked out, and "theirs"
    // is topic, which is being merged in.
    EXPECT_EQ(versions->base, "one\n");
    EXPECT_EQ(versions->ours, "three\n");
    EXPECT_EQ(versions->theirs, "two\n");
  }

  // Every file still holds git's markers; "diff --check" names them.
  repo_.git("add -A");
  // write-tree refuses an index with unmerged entries, so "add -A" has to come first. The tree it
  // writes contains the marker lines, which are new compared with main's tip.
  auto marked = check_no_conflict_markers(repo_.path(), main_tip, git_line("write-tree"));
  ASSERT_THAT(marked, IsOk());
  // "diff --check" has no "-z" and writes names as they are, so a name
  // with a line feed cannot be read back from it.
  std::vector<std::string> readable = unusual_names();
  std::erase(readable, "line\nbreak.txt");
  for (const std::string& name : readable) {
    // Contains and not an exact match, because whatever is read back for the name with a line feed
    // may be in the list too.
    EXPECT_THAT(*marked, ::testing::Contains(name));
  }
}

}  // namespace
}  // namespace qz::git

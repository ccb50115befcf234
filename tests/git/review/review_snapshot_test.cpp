/*
 * Tests the checkouts made for reviews and the gates that guard work on a frozen commit, using
 * real repositories. Snapshots live under a managed root in the temporary folder, named by a UUID;
 * creating, checking and removing them go by that location, and a target outside it is refused.
 * The command gate compares HEAD with the approved commit and then requires a clean worktree. The
 * last test covers git calls whose failure is turned into a general refusal with the details
 * beside it. Most assertions match the exact error text, so rewording a message breaks them.
 */
#include "git/review/review_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>

#include "core/ids/ids.hpp"
#include "git/review/writer_scope_git.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;

// Gets the commit id out of a refusal: "probe" can never equal a commit id, so the gate answers
// "... approved probe, current HEAD is <id>", and the text after the last space is the id. The
// repository needs at least one commit, and the message has to keep the id at its end.
std::string head_commit(const GitRepo& repo) {
  const auto checked = check_command_gate_snapshot(repo.path(), "probe");
  const auto& text = checked.error();
  return text.substr(text.rfind(' ') + 1);
}

class ReviewSnapshotTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir temp_;
  // Declared after temp_ because it uses its path; it is also destroyed first, so the variable is
  // put back before the folder goes.
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
  std::filesystem::path root() const {
    // The root is built on the resolved path, while the tests hand the plain temporary path to the
    // check; both must lead to the same place even if the temporary folder is reached through a
    // link.
    return std::filesystem::canonical(temp_.path()) / review_snapshot_root_name();
  }
};

// The snapshot is a clean, detached checkout of exactly the commit; a path
// that exists already is refused before git runs.
TEST_F(ReviewSnapshotTest, CreatesADetachedCheckoutOfTheCommit) {
  GitRepo repo("sha256");
  repo.commit_file("a.txt", "a\n");
  const auto commit = head_commit(repo);
  const auto snapshot = root() / ids::new_uuid_v4();
  ASSERT_THAT(create_review_snapshot(repo.path(), snapshot, commit), IsOk());
  EXPECT_THAT(check_command_gate_snapshot(snapshot, commit), IsOk());
  // True means the target is a valid snapshot that exists; a valid name with nothing there gives
  // false.
  EXPECT_THAT(check_review_snapshot_target(snapshot, temp_.path()), testing::HasValue(true));
  EXPECT_THAT(create_review_snapshot(repo.path(), snapshot, commit),
              HasError("Review snapshot path already exists: " + snapshot.string()));
  // The root is open to its owner alone, mode 0700; the mask leaves the special bits out of the
  // comparison.
  EXPECT_EQ(std::filesystem::status(root()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Removal takes the worktree and its registration, also while git still
// holds it locked; a snapshot already deleted by hand is only pruned from
// the worktree list.
TEST_F(ReviewSnapshotTest, RemovalTakesTheWorktreeAndPrunesAHandDeletedOne) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const auto commit = head_commit(repo);
  // Looks for any worktree under the root, not one particular snapshot, so each step has to clean
  // up its own before the next one starts.
  const auto registered = [&] { return repo.git_output("worktree list --porcelain").find("worktree " + root().string()); };

  const auto removed = root() / ids::new_uuid_v4();
  ASSERT_THAT(create_review_snapshot(repo.path(), removed, commit), IsOk());
  ASSERT_THAT(remove_review_snapshot(repo.path(), removed), IsOk());
  EXPECT_FALSE(std::filesystem::exists(removed));
  EXPECT_EQ(registered(), std::string::npos);

  const auto by_hand = root() / ids::new_uuid_v4();
  ASSERT_THAT(create_review_snapshot(repo.path(), by_hand, commit), IsOk());
  std::filesystem::remove_all(by_hand);
  // Proves that deleting the folder left git's record behind; otherwise the check after the
  // removal would pass without any pruning.
  ASSERT_NE(registered(), std::string::npos);
  EXPECT_THAT(remove_review_snapshot(repo.path(), by_hand), IsOk());
  EXPECT_EQ(registered(), std::string::npos);

  // An add cut off half-way leaves its lock on the snapshot.
  const auto locked = root() / ids::new_uuid_v4();
  ASSERT_THAT(create_review_snapshot(repo.path(), locked, commit), IsOk());
  // Git refuses to remove a locked worktree unless it is forced twice, and a plain prune skips it,
  // so this case needs more than the two above.
  repo.git("worktree lock --reason initializing " + locked.string());
  EXPECT_THAT(remove_review_snapshot(repo.path(), locked), IsOk());
  EXPECT_FALSE(std::filesystem::exists(locked));
  EXPECT_EQ(registered(), std::string::npos);

  EXPECT_THAT(remove_review_snapshot(repo.path(), temp_.path() / ids::new_uuid_v4()),
              HasError("Review snapshot cleanup target is outside the managed root"));
}

TEST_F(ReviewSnapshotTest, UnknownCommitCarriesGitsMessage) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const auto snapshot = root() / ids::new_uuid_v4();
  // The id is well formed but names no commit in this repository, so the refusal comes from git
  // itself; just the start of its message is fixed here.
  const auto created = create_review_snapshot(repo.path(), snapshot, "0123456789abcdef0123456789abcdef01234567");
  ASSERT_FALSE(created.has_value());
  EXPECT_THAT(created.error(), ::testing::StartsWith("Cannot create immutable review snapshot: fatal: "));
}

TEST_F(ReviewSnapshotTest, TargetChecks) {
  const auto uuid = ids::new_uuid_v4();
  // Upper-case and unhyphenated spellings are refused as outside the root, not as invalid names,
  // so just the lower-case, hyphenated form of a UUID counts as a snapshot path.
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const auto without_hyphens = [](std::string text) {
    std::erase(text, '-');
    return text;
  };
  const struct {
    std::filesystem::path target;
    std::string error;
  } cases[] = {
      {temp_.path() / uuid, "Review snapshot cleanup target is outside the managed root"},
      {root() / "not-a-uuid", "Review snapshot cleanup target has an invalid UUID name"},
      {root() / upper(uuid), "Review snapshot cleanup target is outside the managed root"},
      {root() / without_hyphens(uuid), "Review snapshot cleanup target is outside the managed root"},
      {root() / "", "Review snapshot cleanup target has no UUID name"},
  };
  // Joining an empty name leaves a trailing separator and so an empty file name, which is how the
  // last case reaches the "no UUID name" refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_THAT(check_review_snapshot_target(c.target, temp_.path()), HasError(c.error));
  }
  EXPECT_THAT(check_review_snapshot_target(root() / uuid, temp_.path()), testing::HasValue(false));

  const auto link = root() / ids::new_uuid_v4();
  // The link leads to a real folder, so a check that followed it would accept it. This call also
  // needs the root to exist; the test never creates it, so the checks above must have.
  std::filesystem::create_directory_symlink(temp_.path(), link);
  EXPECT_THAT(check_review_snapshot_target(link, temp_.path()),
              HasError("Review snapshot target is a symbolic link or Windows reparse point"));
  const auto file = root() / ids::new_uuid_v4();
  std::ofstream(file) << "x";
  EXPECT_THAT(check_review_snapshot_target(file, temp_.path()), HasError("Review snapshot target is not a directory"));
}

TEST_F(ReviewSnapshotTest, RootThatIsALinkIsRefused) {
  // The link has to be made before any check runs, while the root's name is still free.
  std::filesystem::create_directory_symlink(temp_.path(), root());
  EXPECT_THAT(check_review_snapshot_target(root() / ids::new_uuid_v4(), temp_.path()),
              HasError("Review snapshot root is a symbolic link or Windows reparse point"));
}

// A root that cannot be looked at is named so, not taken for a missing one:
// a temporary folder whose path leaves no room for the root's name, and one
// this user may not search.
TEST_F(ReviewSnapshotTest, ARootThatCannotBeLookedAtIsRefusedAsSuch) {
  auto deep = std::filesystem::canonical(temp_.path());
  // Example: with a PATH_MAX of 4096 and a root name of 40 bytes, the folder gets 4056 bytes, and
  // the root path has 4056 + 1 + 40 = 4097. The folder itself can still be created, but its child
  // cannot be looked up.
  const std::size_t wanted = PATH_MAX - review_snapshot_root_name().size();  // root path: PATH_MAX + 1 bytes
  while (deep.string().size() + 1 + NAME_MAX < wanted) deep /= std::string(NAME_MAX, 'd');
  // Fills the path up to exactly the wanted length; the loop above stops once the rest fits into
  // one name of at most NAME_MAX bytes.
  deep /= std::string(wanted - deep.string().size() - 1, 'e');
  std::filesystem::create_directories(deep);
  EXPECT_THAT(check_review_snapshot_target(deep / review_snapshot_root_name() / ids::new_uuid_v4(), deep),
              HasError("Cannot inspect review snapshot root: File name too long"));

  if (::geteuid() == 0) return;  // root searches any folder
  const auto closed = temp_.path() / "closed";
  std::filesystem::create_directory(closed);
  // Without the execute bit the folder can be listed, but nothing inside it can be looked up.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(check_review_snapshot_target(closed / review_snapshot_root_name() / ids::new_uuid_v4(), closed),
              HasError("Cannot inspect review snapshot root: Permission denied"));
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

// Another user's folder in the shared temporary folder, under the name once
// shared by all users, no longer stands in the way.
TEST_F(ReviewSnapshotTest, AnotherUsersRootDoesNotBlockReviews) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder to another user";
  const auto foreign = std::filesystem::canonical(temp_.path()) / "quillarbor-orchestration-reviews";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  EXPECT_NE(root(), foreign);
  EXPECT_THAT(check_review_snapshot_target(root() / ids::new_uuid_v4(), temp_.path()), testing::HasValue(false));
}

// Only a clean tree at exactly the approved commit passes; ignored files are
// no change. The checks run no repository hook and no fsmonitor program.
TEST(CommandGateSnapshot, RepositoryProgramsNeverRun) {
  GitRepo repo;
  repo.commit_file(".gitignore", "build/\n");
  // Read before the hooks are installed. The commit must come earlier too, since committing moves
  // a ref and would run the reference-transaction hook.
  const auto head = head_commit(repo);
  const auto marker = repo.path() / "ran";
  const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  // Git runs these after writing the index, after a checkout and around ref updates; any of them
  // would leave the marker file.
  for (const char* hook : {"post-index-change", "post-checkout", "reference-transaction"}) {
    repo.write(std::string(".git/hooks/") + hook, script);
    ::chmod((repo.path() / ".git/hooks" / hook).c_str(), 0755);
  }
  repo.write(".git/fsmonitor.sh", script);
  ::chmod((repo.path() / ".git/fsmonitor.sh").c_str(), 0755);
  // A plain git status would start this program to ask which files changed.
  repo.git("config core.fsmonitor .git/fsmonitor.sh");
  repo.write("build/out.o", "x");
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), head), IsOk());
  // The approved id is compared as it stands: one trailing space makes it stale, and the message
  // shows that space before the comma.
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), head + " "),
              HasError("Command gate snapshot is stale: approved " + head + " , current HEAD is " + head));
  repo.write("a.txt", "a\n");
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), head),
              HasError("Command gate requires a clean frozen worktree: " + repo.path().string()));
  // Comes last so that it covers the passing, the stale and the dirty check together.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandGateSnapshot, StaleDirtyAndEmpty) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const auto head = head_commit(repo);
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), ""), HasError("Command gate snapshotSha cannot be empty"));
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), "abc"),
              HasError("Command gate snapshot is stale: approved abc, current HEAD is " + head));
  // The right commit is passed here, so the untracked file is the one reason left to refuse.
  repo.write("new.txt", "n\n");
  EXPECT_THAT(check_command_gate_snapshot(repo.path(), head),
              HasError("Command gate requires a clean frozen worktree: " + repo.path().string()));
  testing::ScopedTempDir outside;
  EXPECT_THAT(check_command_gate_snapshot(outside.path(), head),
              HasError("Command gate cwd is not a Git worktree: " + outside.path().string()));
}

// Every kind of change leaves the worktree unclean, and the refusal names
// the worktree, not the changes.
TEST(CommandGateSnapshot, EveryKindOfChangeIsRefused) {
  struct Case {
    const char* name;
    void (*make)(GitRepo&);
  };
  const Case cases[] = {
      {"modified", [](GitRepo& r) { r.write("a.txt", "changed\n"); }},
      {"renamed", [](GitRepo& r) { r.git("mv 'old name.txt' 'new name.txt'"); }},
      {"staged", [](GitRepo& r) { r.write("staged.txt", "s\n"); r.git("add staged.txt"); }},
      {"untracked", [](GitRepo& r) { r.write("loose file.txt", "l\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new repository, so no change carries over into the next.
    GitRepo repo;
    repo.commit_file("a.txt", "a\n");
    repo.commit_file("old name.txt", "o\n");
    // None of the changes is committed, so HEAD still equals this id and the refusal must be about
    // cleanliness, not staleness.
    const auto head = head_commit(repo);
    c.make(repo);
    EXPECT_THAT(check_command_gate_snapshot(repo.path(), head),
                HasError("Command gate requires a clean frozen worktree: " + repo.path().string()));
  }
}

TEST(WriterScopeGit, FailuresRefuseTheWholeProof) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  auto ok = run_writer_scope_git(repo.path(), {"rev-parse", "HEAD"}, "verify frozen orchestration source SHA");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->out.empty());

  // The third argument completes the sentence "Cannot ..." in the detail, followed by the exit
  // status and git's own error text; the message stays the same general one.
  auto failed = run_writer_scope_git(repo.path(), {"merge-base", "HEAD", "nope"},
                                     "resolve the frozen source/target merge base");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, kWriterScopeUnprovenMessage);
  EXPECT_EQ(failed.error().detail,
            "Cannot resolve the frozen source/target merge base: git exited with exit code: 128; fatal: Not a valid "
            "object name nope");
  EXPECT_TRUE(failed.error().paths.empty());

  EXPECT_EQ(writer_scope_exit_status(1), "exit code: 1");
  // Negative codes are written as their 32-bit pattern in hex: -1 gives 0xffffffff, and
  // -1073741510 is 4294967296 - 1073741510 = 3221225786, or 0xc000013a.
  EXPECT_EQ(writer_scope_exit_status(-1), "exit code: 0xffffffff");
  EXPECT_EQ(writer_scope_exit_status(-1073741510), "exit code: 0xc000013a");
}

}  // namespace
}  // namespace qz::git

#include "git/snapshot/head_tree_index.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

void sh_in(const testing::GitRepo& repo, const std::string& command) {
  ASSERT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && " + command).c_str()), 0) << command;
}

// An edit that git can tell only by content (same size, same time as the
// index that records the file) is in every snapshot: the first, seeded from
// a copy of the live index, and the later ones, seeded from the copy git
// checked.
TEST(HeadTreeIndex, AnEditOnlyTheContentShowsIsInEverySnapshot) {
  testing::GitRepo repo;
  repo.git("config core.trustctime false");
  repo.write("a.txt", "1\n");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 a.txt && git add a.txt && git commit -q -m one");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 .git/index");
  repo.write("a.txt", "2\n");
  sh_in(repo, "touch -d 2000-01-01T00:00:00 a.txt");
  const auto committed = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD^{tree}"});

  for (int snapshot = 0; snapshot < 3; ++snapshot) {
    const auto tree = write_head_tree_index(repo.path(), {"add", "-A"});
    ASSERT_TRUE(tree.has_value());
    EXPECT_NE(tree, committed) << "snapshot " << snapshot;
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *tree + ":a.txt"}), "2") << "snapshot " << snapshot;
  }
}

// A snapshot through a clean filter starts from the index the one before it
// wrote. An edit git can tell only by content (same size and times),
// made after that snapshot hashed the file but in the second its index was
// written, is in the next snapshot all the same, as git would find it in
// its own index.
TEST(HeadTreeIndex, AnEditInTheSecondOfAFilteredSnapshotIsInTheNextOne) {
  testing::GitRepo repo;
  repo.git("config core.trustctime false");
  repo.git("config filter.x.clean cat");
  repo.commit_file(".gitattributes", "* filter=x\n");
  repo.commit_file("a.txt", "0\n");
  const auto file = repo.path() / "a.txt";
  // Until one attempt stays within one second from the first write to the
  // edit (a second boundary in between makes the edit plain to git).
  for (int attempt = 0; attempt < 50; ++attempt) {
    repo.write("a.txt", "1\n");
    struct stat written {};
    ASSERT_EQ(::stat(file.c_str(), &written), 0);
    const auto first = write_head_tree_index(repo.path(), {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
    ASSERT_TRUE(first.has_value());
    repo.write("a.txt", "2\n");
    const struct timespec times[2] = {written.st_atim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != written.st_mtim.tv_sec) continue;
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *first + ":a.txt"}), "1");
    const auto next = write_head_tree_index(repo.path(), {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *next + ":a.txt"}), "2");
    return;
  }
  FAIL() << "no attempt stayed within one second";
}

// The next snapshot through the filters takes the files as one brought to
// HEAD would, whatever the last one found: a file it took as new and that
// the ignore rules leave out since is out, and a tracked file it found
// deleted and that is back is in, ignored or not.
TEST(HeadTreeIndex, TheNextFilteredSnapshotTakesTheFilesAsOneFromHead) {
  testing::GitRepo repo;
  repo.git("config filter.x.clean cat");
  repo.commit_file(".gitattributes", "* filter=x\n");
  repo.commit_file("local.env", "tracked\n");
  repo.write("build.log", "log\n");
  std::filesystem::remove(repo.path() / "local.env");
  const auto first = write_head_tree_index(repo.path(), {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"ls-tree", "--name-only", *first}), ".gitattributes\nbuild.log");

  repo.write(".git/info/exclude", "*.log\n*.env\n");
  repo.write("local.env", "tracked\n");
  const auto next = write_head_tree_index(repo.path(), {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"ls-tree", "--name-only", *next}), ".gitattributes\nlocal.env");
  EXPECT_EQ(next, git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD^{tree}"}));
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The private indexes live in the per-user temp folder and are gone when
// the snapshot returns, whatever it answered.
class HeadTreeSnapshot : public ::testing::Test {
 protected:
  testing::ScopedTempDir temp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};

  [[nodiscard]] std::size_t private_files_left() const {
    const auto folder = temp_.path() / ("quillarbor-" + std::to_string(::getuid()));
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      ADD_FAILURE() << "left behind: " << entry.path();
      ++count;
    }
    return count;
  }
};

TEST_F(HeadTreeSnapshot, RecordsTrackedAndUntrackedFilesButNotIgnoredOnesAndLeavesTheIndexAlone) {
  testing::GitRepo repo;
  repo.commit_file(".gitignore", "*.log\n");
  repo.commit_file("a.txt", "a\n");
  const auto head_tree = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD^{tree}"});
  const std::string live_index = file_bytes(repo.path() / ".git/index");

  EXPECT_EQ(write_head_tree_index(repo.path(), {"add", "-A"}), head_tree);
  repo.write("build.log", "ignored\n");
  EXPECT_EQ(write_head_tree_index(repo.path(), {"add", "-A", "--", "."}), head_tree);

  repo.write("new.txt", "untracked\n");
  const auto with_untracked = write_head_tree_index(repo.path(), {"add", "-A"});
  ASSERT_TRUE(with_untracked.has_value());
  EXPECT_NE(with_untracked, head_tree);
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *with_untracked + ":new.txt"}), "untracked");

  EXPECT_EQ(file_bytes(repo.path() / ".git/index"), live_index);
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"status", "--porcelain"}), "?? new.txt");
  EXPECT_EQ(private_files_left(), 0U);
}

// Without a commit the snapshot holds the working tree alone.
TEST_F(HeadTreeSnapshot, ARepositoryWithoutCommitsGivesTheWorkingTreeAlone) {
  testing::GitRepo repo;
  repo.write("a.txt", "a\n");
  const auto tree = write_head_tree_index(repo.path(), {"add", "-A"});
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"ls-tree", "--name-only", *tree}), "a.txt");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/index"));
  EXPECT_EQ(private_files_left(), 0U);
}

TEST_F(HeadTreeSnapshot, AFailedStagingGivesNothingAndLeavesNoPrivateIndex) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  EXPECT_EQ(write_head_tree_index(repo.path(), {"add", "--", "missing.txt"}), std::nullopt);
  testing::ScopedTempDir not_a_repository;
  EXPECT_EQ(write_head_tree_index(not_a_repository.path(), {"add", "-A"}), std::nullopt);
  EXPECT_EQ(private_files_left(), 0U);
}

// git add refuses a nested repository without a commit; the snapshot names
// such a folder by a gitlink holding the tree of its own files (a nested
// one inside it named the same way), keeps a committed nested repository
// at its HEAD, and moves when a file inside the folder changes.
TEST_F(HeadTreeSnapshot, ANestedRepositoryWithoutACommitIsNamedByTheTreeOfItsFiles) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write("b.txt", "untracked\n");
  sh_in(repo, "git init -q nested && echo n >nested/f && git init -q nested/deeper && echo g >nested/deeper/g");
  sh_in(repo, "git init -q done && cd done && echo d >d && git add d && git -c user.name=T -c user.email=t@t.invalid "
              "commit -q -m d");
  const auto entry = [](const std::filesystem::path& folder, const std::string& tree, const std::string& name) {
    return git_stdout_trimmed(folder, {"ls-tree", tree, "--", name}).value_or("");
  };
  const auto nested = write_head_tree_index(repo.path() / "nested", {"add", "-A"});
  ASSERT_TRUE(nested.has_value());
  const auto deeper = write_head_tree_index(repo.path() / "nested/deeper", {"add", "-A"});
  ASSERT_TRUE(deeper.has_value());
  EXPECT_EQ(entry(repo.path() / "nested", *nested, "f"), "100644 blob 8ba3a16384aacc37d01564b28401755ce8053f51\tf");
  EXPECT_EQ(entry(repo.path() / "nested", *nested, "deeper"), "160000 commit " + *deeper + "\tdeeper");
  const auto done_head = git_stdout_trimmed(repo.path() / "done", {"rev-parse", "HEAD"}).value_or("");

  std::optional<std::string> first;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"add", "-A"}, {"add", "-A", "--", "."}}) {
    SCOPED_TRACE(args.size());
    const auto tree = write_head_tree_index(repo.path(), args);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(entry(repo.path(), *tree, "nested"), "160000 commit " + *nested + "\tnested");
    EXPECT_EQ(entry(repo.path(), *tree, "done"), "160000 commit " + done_head + "\tdone");
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", *tree + ":b.txt"}), "untracked");
    if (first) EXPECT_EQ(tree, first);
    first = tree;
  }

  repo.write("nested/deeper/g", "edited\n");
  const auto edited = write_head_tree_index(repo.path(), {"add", "-A"});
  ASSERT_TRUE(edited.has_value());
  EXPECT_NE(edited, first);
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"status", "--porcelain"}), "?? b.txt\n?? done/\n?? nested/");
  EXPECT_EQ(private_files_left(), 0U);
}

// From a folder of the work tree, "add -A -- ." names the nested repository
// inside it, here one of the other object format; a tree the core commits
// fails there, as git add would.
TEST_F(HeadTreeSnapshot, ANestedRepositoryWithoutACommitBelowAFolderAndInATreeToCommit) {
  testing::GitRepo repo("sha256");
  repo.commit_file("sub/a.txt", "a\n");
  sh_in(repo, "git init -q --object-format=sha1 sub/inner && echo n >sub/inner/f");
  const auto inner = write_head_tree_index(repo.path() / "sub/inner", {"add", "-A"});
  ASSERT_TRUE(inner.has_value());
  const auto tree = write_head_tree_index(repo.path() / "sub", {"add", "-A", "--", "."});
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"ls-tree", "-r", *tree, "--", "sub/inner"}),
            "160000 commit " + Sha256Digest().update(*inner).hex() + "\tsub/inner");
  EXPECT_EQ(write_head_tree_index(repo.path(), {"add", "-A"}, RepositoryPrograms::kCheckoutFilters), std::nullopt);
  EXPECT_EQ(private_files_left(), 0U);
}

// Each call has its own private index, so snapshots taken at the same time
// on one repository agree.
TEST_F(HeadTreeSnapshot, SimultaneousSnapshotsDoNotDisturbEachOther) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  for (int i = 0; i < 20; ++i) repo.write("dir/f" + std::to_string(i), std::to_string(i));
  const auto expected = write_head_tree_index(repo.path(), {"add", "-A"});
  ASSERT_TRUE(expected.has_value());

  std::vector<std::optional<std::string>> trees(6);
  std::vector<std::thread> threads;
  for (auto& tree : trees) {
    threads.emplace_back([&repo, &tree] { tree = write_head_tree_index(repo.path(), {"add", "-A"}); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& tree : trees) EXPECT_EQ(tree, expected);
  EXPECT_EQ(private_files_left(), 0U);
}

}  // namespace
}  // namespace qz::git

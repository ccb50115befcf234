/*
 * Checks that Git lock files noted beforehand are cleared at the next start only while they still
 * look like the core's own and nobody is using them. The in-process tests call note_git_lock
 * first, then put something at that path, date it and read what release_interrupted_git_locks
 * prints. The last test gets its locks from a process that is really killed, by running this same
 * binary again with a filter for the disabled holder test. The child inherits
 * QUILLARBOR_APP_DATA_DIR, the folder the release here is given.
 */
#include "git/lock_notes/git_lock_notes.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/index/index_lock.hpp"
#include "support/command_output.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

extern char** environ;

namespace qz::git {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::IsOk;

constexpr const char* kHolderRepoVariable = "QZ_GIT_LOCK_HOLDER_REPO";

fs::path data_dir() { return std::getenv("QUILLARBOR_APP_DATA_DIR"); }

void write_file(const fs::path& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// Dates a file `seconds` from now, links not followed.
void date_file(const fs::path& path, long seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += seconds;
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What the start's release reports.
std::string release_reports() {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream's buffer and size are only dependable after a flush or close, hence fclose before
  // the string is built; the buffer is malloc'd and ours to free.
  std::FILE* err = ::open_memstream(&text, &size);
  release_interrupted_git_locks(data_dir(), err);
  std::fclose(err);
  std::string said(text, size);
  std::free(text);
  return said;
}

// Each lock is noted as the core notes it, then found at the next start as
// a kill (or somebody after it) left it.
TEST(GitLockNotes, TheStartRemovesANotedLockOnlyWhileItIsStillTheCores) {
  testing::ScopedTempDir folder;
  const std::string record = R"({"kind":"checkout","transactionId":"t1"})" "\n";
  struct Case {
    const char* name;
    std::string noted;                         // what the core writes into the lock
    std::function<void(const fs::path&)> left;  // what the start finds there
    bool removed;
  };
  const std::vector<Case> cases = {
      {"empty, as the core left it", "", [](const fs::path& p) { write_file(p, ""); }, true},
      {"its record, as the core left it", record, [&](const fs::path& p) { write_file(p, record); }, true},
      {"empty, killed before its record", record, [](const fs::path& p) { write_file(p, ""); }, true},
      {"git's bytes in it since", "", [](const fs::path& p) { write_file(p, "DIRC\0\0\0\2"); }, false},
      {"another record", record, [](const fs::path& p) { write_file(p, R"({"kind":"checkout","transactionId":"t2"})" "\n"); }, false},
      {"a link to a file", "", [](const fs::path& p) {
         // The target is empty, just as noted, so a check that followed the link would take it for
         // the core's lock.
         write_file(p.string() + ".target", "");
         fs::create_symlink(p.string() + ".target", p);
       }, false},
      {"a folder", "", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path lock = folder.path() / ("case" + std::to_string(n++)) / "index.lock";
    fs::create_directories(lock.parent_path());
    ASSERT_THAT(note_git_lock(lock, c.noted), IsOk());
    c.left(lock);
    // A file written just now could count as changed during this start, which would keep it; a
    // minute back rules that out.
    if (!fs::is_symlink(lock)) date_file(lock, -60);
    const std::string said = release_reports();
    EXPECT_EQ(fs::exists(fs::symlink_status(lock)), !c.removed);
    if (c.removed) {
      EXPECT_THAT(said, HasSubstr("[startup] Removed Git's lock left by an interrupted change: " + lock.string() + "\n"));
    } else {
      EXPECT_THAT(said, HasSubstr("[startup] Left " + lock.string() + " alone"));
    }
  }
  // Row 5, counting from zero, is the link, so inserting a row before it changes this path. The
  // file the link names must survive too.
  const fs::path target = folder.path() / "case5" / "index.lock.target";
  EXPECT_TRUE(fs::exists(target));
}

// A lock some process has open, or that changed during this start, may be
// git's own at work now: it stays. The first keeps its note, so a later
// start removes it once nothing holds it.
TEST(GitLockNotes, ALockInUseOrNewerThanTheStartStays) {
  testing::ScopedTempDir folder;
  const fs::path newer = folder.path() / "newer.lock";
  ASSERT_THAT(note_git_lock(newer, ""), IsOk());
  write_file(newer, "");
  // An hour ahead keeps it newer than both starts below, however slow the run.
  date_file(newer, 3600);
  const fs::path held = folder.path() / "held.lock";
  ASSERT_THAT(note_git_lock(held, ""), IsOk());
  write_file(held, "");
  date_file(held, -60);
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const std::string first = release_reports();
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_THAT(first, HasSubstr("[startup] Kept " + held.string() + " for now: process " + std::to_string(::getpid()) +
                               " has it open\n"));
  ::close(fd);
  // Nothing is noted again between the two starts: held goes by the note the first one kept, while
  // newer is not even mentioned this time.
  const std::string second = release_reports();
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_THAT(second, HasSubstr("Removed Git's lock left by an interrupted change: " + held.string()));
  EXPECT_THAT(second, Not(HasSubstr(newer.string())));
}

// The child's part, run only as the child: it takes both of git's locks the
// core takes itself, then dies the way a killed core does.
TEST(GitLockNotes, DISABLED_HolderThatIsKilled) {
  const char* repo = std::getenv(kHolderRepoVariable);
  // Without the variable the test skips, so running all disabled tests by hand does not kill the
  // whole test program.
  if (repo == nullptr) GTEST_SKIP() << "run by AKilledHoldersLocksGoAtTheNextStart";
  // The results stay in named locals so that both locks are still held at the raise. SIGKILL
  // cannot be caught and runs no destructors, so both files stay on disk.
  auto head = acquire_checkout_identity_lock(repo);
  ASSERT_THAT(head, IsOk());
  auto index = IndexLockGuard::acquire(fs::path(repo) / ".git" / "index");
  ASSERT_TRUE(index.has_value()) << index.error().text;
  ::raise(SIGKILL);
}

TEST(GitLockNotes, AKilledHoldersLocksGoAtTheNextStart) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.push_back(std::string(kHolderRepoVariable) + "=" + repo.path().string());
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a later push_back could move the strings and
  // leave them dangling.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=GitLockNotes.DISABLED_HolderThatIsKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawn(&holder, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Death by SIGKILL shows the child reached its raise with both locks taken; a failed assertion
  // or a skip would have ended in a normal exit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const fs::path head_lock = repo.path() / ".git" / "HEAD.lock";
  const fs::path index_lock = repo.path() / ".git" / "index.lock";
  ASSERT_TRUE(fs::exists(head_lock));
  ASSERT_TRUE(fs::exists(index_lock));
  // Run twice. While index.lock is there git add fails, so && stops before the last echo and 2>&1
  // brings git's error into the output; once the locks are gone the same line prints just
  // "committed".
  const std::string commit = "cd " + testing::shell_quote(repo.path().string()) +
                             " && (echo b >b.txt && git add -A && git commit -qm after && echo committed) 2>&1";
  ASSERT_THAT(testing::command_output(commit), HasSubstr("index.lock': File exists"));

  const std::string said = release_reports();
  EXPECT_THAT(said, HasSubstr("Removed Git's lock left by an interrupted change: " + head_lock.string()));
  EXPECT_THAT(said, HasSubstr("Removed Git's lock left by an interrupted change: " + index_lock.string()));
  EXPECT_EQ(testing::command_output(commit), "committed\n");
}

}  // namespace
}  // namespace qz::git

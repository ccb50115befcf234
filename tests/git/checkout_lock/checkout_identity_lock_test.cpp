/*
 * Exercises a lock that takes the place of git's own HEAD.lock and holds a record of its owner, so
 * that neither git nor a second transaction moves HEAD meanwhile. Some tests acquire it, read the
 * record back from disk and release it, by call or by dropping the guard. Others plant a record or
 * some other object at the lock path first, to separate locks that may be recovered from those
 * that must stay untouched. The last one follows the lock's path as a folder changes from linked
 * worktree to separate repository.
 */
#include "git/checkout_lock/checkout_identity_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "platform/process/process_identity.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

// The id of a process that has ended and been reaped.
std::uint32_t dead_pid() {
  const pid_t child = ::fork();
  // Leaves by _exit so that the child runs none of the test program's exit handlers and does not
  // write out buffers copied from the parent.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as
  // existing.
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

class CheckoutIdentityLockTest : public ::testing::Test {
 protected:
  CheckoutIdentityLockTest() { repo_.commit_file("a.txt", "a\n"); }
  // This is the place for a main working tree; a linked worktree has its HEAD and lock elsewhere,
  // as the last test shows.
  std::filesystem::path lock_path() const { return repo_.path() / ".git" / "HEAD.lock"; }
  // The instance and transaction ids are new on each call, so a record made here belongs neither
  // to this running program nor to a known transaction unless a test overwrites them.
  HandoverHeadLockOwner owner_record(std::uint32_t pid, std::string birth) const {
    return {.schema_version = 1, .kind = std::string(kCheckoutLockKind), .owner_pid = pid,
            .owner_birth_identity = std::move(birth), .owner_instance_id = ids::new_uuid_v4(),
            .transaction_id = ids::new_uuid_v4()};
  }
  void plant(const HandoverHeadLockOwner& owner) const {
    // The unnamed stream is closed at the end of the statement, so the whole record is on disk
    // before the next call reads it.
    std::ofstream(lock_path()) << json::encode_text(owner) << "\n";
  }
  testing::GitRepo repo_;
};

TEST_F(CheckoutIdentityLockTest, HoldsHeadLockWithItsOwnerRecordAndReleasesIt) {
  auto lock = acquire_checkout_identity_lock(repo_.path());
  ASSERT_THAT(lock, IsOk());
  // Reads the record from the file, so the comparison below shows that disk and guard name the
  // same owner.
  auto read = ensure_no_foreign_git_operation(lock_path());
  ASSERT_THAT(read, IsOk());
  EXPECT_EQ(*read, lock->owner());
  EXPECT_EQ(read->owner_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(read->owner_instance_id, app_instance_id());
  // git itself cannot move HEAD while the lock exists, and a second
  // transaction of this process is refused as live.
  EXPECT_NE(std::system(("cd " + testing::shell_quote(repo_.path().string()) +
                         " && git switch -q -c other 2>/dev/null").c_str()), 0);
  auto second = acquire_checkout_identity_lock(repo_.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error().raw, ::testing::HasSubstr("is owned by live process"));

  // Releasing by call consumes the guard and returns a result, so a failed removal can be
  // reported; a guard that is just dropped has no way to do that.
  EXPECT_THAT(release_checkout_identity_lock(std::move(*lock)), IsOk());
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(CheckoutIdentityLockTest, ADroppedGuardRemovesItsLockButNotAnotherOwnersFile) {
  {
    auto lock = acquire_checkout_identity_lock(repo_.path());
    ASSERT_THAT(lock, IsOk());
  }
  EXPECT_FALSE(std::filesystem::exists(lock_path()));

  auto lock = acquire_checkout_identity_lock(repo_.path());
  ASSERT_THAT(lock, IsOk());
  const auto other = owner_record(1, "linux-start:x:1");
  // Swaps the file for another owner's record while the guard is still held. Release has to
  // compare the record on disk with its own, since removing by path alone would free a lock that
  // belongs to someone else.
  std::filesystem::remove(lock_path());
  plant(other);
  auto released = release_checkout_identity_lock(std::move(*lock));
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message, "The checkout lock changed ownership and was preserved.");
  EXPECT_EQ(ensure_no_foreign_git_operation(lock_path()).value(), other);
}

TEST_F(CheckoutIdentityLockTest, RefusesAndLeavesEveryLockThatIsNotProvablyOursAndStale) {
  const std::string git_own = "ref: refs/heads/main\n";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* raw_part;
  };
  // Process 1 exists as long as the system runs, which makes it a dependable live owner. The
  // fallback text is used where its birth identity cannot be read.
  const auto alive = owner_record(1, process::read_birth_identity(1).value_or("linux-start:pid1"));
  // The expected text tells which check refused the lock: 4097 bytes of "x" fail on size, not as
  // an unreadable record.
  const std::vector<Case> cases = {
      {"git's own lock", [&](const auto& p) { std::ofstream(p) << git_own; }, "is not a Quillarbor owner record"},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, "is not a bounded regular"},
      {"a link", [&](const auto& p) {
         std::ofstream(repo_.path() / "target") << git_own;
         std::filesystem::create_symlink(repo_.path() / "target", p);
       }, "is not a bounded regular"},
      {"4097 bytes", [](const auto& p) { std::ofstream(p) << std::string(4097, 'x'); }, "is not a bounded regular"},
      {"a seventh key", [&](const auto& p) {
         auto text = json::encode_text(alive);
         // Inserts before the closing brace, after the six keys of the record, so the text stays
         // valid JSON. The owner is alive here too, but the unknown key is what gets reported.
         text.insert(text.size() - 1, R"(,"extra":1)");
         std::ofstream(p) << text;
       }, "unknown field"},
      {"a live owner", [&](const auto& p) { std::ofstream(p) << json::encode_text(alive); }, "is owned by live process 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a folder, which a plain remove would refuse if it had content.
    // For a link this removes the link itself and not its target.
    std::filesystem::remove_all(lock_path());
    c.plant(lock_path());
    // Looks at the link and not at what it points to, so a link replaced by a regular file would
    // be noticed.
    const auto before = std::filesystem::symlink_status(lock_path()).type();
    auto refused = acquire_checkout_identity_lock(repo_.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GitOpErrorKind::kUnknown);
    EXPECT_THAT(refused.error().raw, ::testing::HasSubstr(c.raw_part));
    EXPECT_EQ(std::filesystem::symlink_status(lock_path()).type(), before);
  }
}

TEST_F(CheckoutIdentityLockTest, RecoversTheLockOfADeadOwnerAndOfAnEndedTransactionOfThisProcess) {
  plant(owner_record(dead_pid(), "linux-start:gone:1"));
  auto recovered = acquire_checkout_identity_lock(repo_.path());
  ASSERT_THAT(recovered, IsOk());
  ASSERT_THAT(release_checkout_identity_lock(std::move(*recovered)), IsOk());

  auto ours = owner_record(static_cast<std::uint32_t>(::getpid()),
                           process::read_birth_identity(static_cast<std::uint32_t>(::getpid())).value());
  // With this, process, birth identity and program instance all match the running test, and the
  // transaction id alone shows that the lock is left over.
  ours.owner_instance_id = app_instance_id();  // its transaction id was never registered
  plant(ours);
  auto again = acquire_checkout_identity_lock(repo_.path());
  ASSERT_THAT(again, IsOk());
  // Recovery writes a new record with its own transaction id instead of taking over the old one.
  EXPECT_NE(again->owner().transaction_id, ours.transaction_id);
}

TEST_F(CheckoutIdentityLockTest, TwoRecoverersOfOneStaleLockLeaveExactlyOneHolder) {
  // The result depends on how the two threads interleave, so the race is repeated with a new stale
  // lock each time.
  for (int round = 0; round < 5; ++round) {
    plant(owner_record(dead_pid(), "linux-start:gone:1"));
    std::optional<Result<CheckoutIdentityLock, GitOpError>> first;
    std::optional<Result<CheckoutIdentityLock, GitOpError>> second;
    std::thread a([&] { first.emplace(acquire_checkout_identity_lock(repo_.path())); });
    std::thread b([&] { second.emplace(acquire_checkout_identity_lock(repo_.path())); });
    a.join();
    b.join();
    // For two booleans, unequal means that exactly one is true: two holders fail here, and so do
    // two refusals.
    ASSERT_NE(first->has_value(), second->has_value()) << round;
    // The first star opens the optional, the second the result inside it.
    auto& holder = first->has_value() ? **first : **second;
    EXPECT_EQ(ensure_no_foreign_git_operation(lock_path()).value(), holder.owner());
    ASSERT_THAT(release_checkout_identity_lock(std::move(holder)), IsOk());
  }
}

}  // namespace
}  // namespace qz::git

namespace qz::git {
namespace {

// The lock's place is remembered per checkout, but a checkout folder that
// became another repository (a removed linked worktree, then a fresh
// repository at the same path) is asked about again.
TEST(CheckoutGitFile, FollowsACheckoutFolderThatBecameAnotherRepository) {
  testing::GitRepo main_repo;
  main_repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir elsewhere;
  const auto linked = elsewhere.path() / "linked";
  main_repo.git("worktree add -q -b side " + testing::shell_quote(linked.string()));
  auto in_worktree = acquire_checkout_identity_lock(linked);
  ASSERT_THAT(in_worktree, IsOk());
  // Git keeps a linked worktree's HEAD in the main repository, in a folder that here bears the
  // worktree's own name.
  EXPECT_EQ(in_worktree->path(), main_repo.path() / ".git" / "worktrees" / "linked" / "HEAD.lock");
  EXPECT_THAT(release_checkout_identity_lock(std::move(*in_worktree)), IsOk());
  auto again = acquire_checkout_identity_lock(linked);
  ASSERT_THAT(again, IsOk());
  EXPECT_THAT(release_checkout_identity_lock(std::move(*again)), IsOk());

  // Git deletes the worktree folder and its entry in the main repository, and init then makes a
  // repository of its own at the same path. The place used before would now be the wrong one to
  // lock.
  main_repo.git("worktree remove " + testing::shell_quote(linked.string()));
  main_repo.git("init -q " + testing::shell_quote(linked.string()));
  auto fresh = acquire_checkout_identity_lock(linked);
  ASSERT_THAT(fresh, IsOk());
  // The reported path has links resolved, so the expected one is resolved as well in case the
  // temporary folder is reached through a link.
  EXPECT_EQ(fresh->path(), std::filesystem::canonical(linked) / ".git" / "HEAD.lock");
  EXPECT_THAT(release_checkout_identity_lock(std::move(*fresh)), IsOk());
}

}  // namespace
}  // namespace qz::git

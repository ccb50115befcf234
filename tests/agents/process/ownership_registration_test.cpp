/*
 * Covers the way from a running process to its ownership record, and the checks around it.
 * Registration reads the child's birth identity, looks for an earlier record of the same process
 * and then returns it, refuses, or writes a new one. Claims, session ids and workspace paths are
 * tested on their own, with the exact error texts. The last test follows one child from running
 * through zombie to reaped and compares each stage with its record. Pid and birth identity count
 * together throughout, since a pid alone can be reused.
 */
#include "agents/process/ownership_registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "agents/process/process_classification.hpp"
#include "platform/process/contained_spawn.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// A contained `sleep` child of this test, reaped at the end.
struct SleepingChild {
  process::ChildProcess child;
  std::uint32_t pid;

  static SleepingChild start() {
    auto held = process::spawn_held({.argv = {"/bin/sleep", "100"}});
    EXPECT_THAT(held, IsOk());
    // Read before release(), which consumes the held child.
    const auto pid = static_cast<std::uint32_t>(held->pid());
    auto child = std::move(*held).release();
    EXPECT_THAT(child, IsOk());
    // The braces build the returned object in place, so there is no temporary SleepingChild whose
    // destructor would kill the child on the way out.
    return {std::move(*child), pid};
  }
  ~SleepingChild() {
    // A test may have reaped its child already, as the classification test does, so the id is
    // asked for first.
    if (child.id()) {
      (void)child.kill();
      (void)child.wait_blocking();
    }
  }
};

// gtest builds a new fixture object for each test, so each one starts with its own folder and its
// own owner instance id.
class OwnershipRegistrationTest : public ::testing::Test, protected qz::testing::OwnershipStoreFixture {};

TEST_F(OwnershipRegistrationTest, SameRegistrationTwiceReturnsTheFirstAndAConflictIsRefused) {
  auto sleeper = SleepingChild::start();
  auto first = persist_process_ownership_record(context, sleeper.pid, OwnedProcessKind::kClaudeSession, "s-1", "/w");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->child.pid, sleeper.pid);
  EXPECT_EQ(first->child.birth_identity, *process::read_birth_identity(sleeper.pid));
  EXPECT_THAT(persist_process_ownership_record(context, sleeper.pid, OwnedProcessKind::kClaudeSession, "s-1", "/w"),
              qz::testing::HasValue(*first));
  // Only the session differs from the first call. That is enough for a refusal, which names the
  // record already stored.
  EXPECT_THAT(persist_process_ownership_record(context, sleeper.pid, OwnedProcessKind::kClaudeSession, "s-2", "/w"),
              HasError("registration " + first->record_id + " no longer matches its persisted ownership record"));
  auto listed = list_ownership_records(context);
  ASSERT_THAT(listed, IsOk());
  // Neither the repeated call nor the refused one added a file.
  EXPECT_EQ(listed->size(), 1u);
}

// A stale record whose owner has ended does not block a new registration.
TEST_F(OwnershipRegistrationTest, RecordOfAnEndedOwnerIsSkipped) {
  auto sleeper = SleepingChild::start();
  auto dead_owner = context;
  // Only the birth identity is changed; the pid is still that of this running test and the
  // instance id is the same. So the owner is found to be gone by its identity, and the ownership
  // check further down refuses the stale record on that difference alone.
  dead_owner.owner.process.birth_identity = "linux-start:gone:1";
  auto stale = persist_process_ownership_record(dead_owner, sleeper.pid, OwnedProcessKind::kClaudeSession, "s-1", {});
  ASSERT_THAT(stale, IsOk());
  auto fresh = persist_process_ownership_record(context, sleeper.pid, OwnedProcessKind::kClaudeSession, "s-1", {});
  ASSERT_THAT(fresh, IsOk());
  EXPECT_NE(fresh->record_id, stale->record_id);
  // The stale record is passed over, not deleted: both files remain.
  EXPECT_EQ(list_ownership_records(context)->size(), 2u);
  EXPECT_THAT(ensure_record_owned_by_this_instance(context, *stale),
              HasError("registration " + stale->record_id + " belongs to another Quillarbor instance"));
}

TEST_F(OwnershipRegistrationTest, InvalidPidsAndNonLeadersAreRefusedBeforeAnyWrite) {
  EXPECT_THAT(persist_process_ownership_record(context, 0, OwnedProcessKind::kClaudeSession, {}, {}),
              HasError("invalid process id 0"));
  // This test process leads no session of its own: fine for a single kind,
  // refused for a group kind.
  const auto self = static_cast<std::uint32_t>(::getpid());
  // A runner may start the test as a session leader, and then this refusal cannot be provoked.
  if (!process::is_session_leader(self)) {
    EXPECT_THAT(persist_process_ownership_record(context, self, OwnedProcessKind::kDevServerGroup, {}, {}),
                HasError("process " + std::to_string(self) + " is not the leader of its own process group"));
  }
  EXPECT_THAT(persist_process_ownership_record(context, self, OwnedProcessKind::kLanguageServer, {}, {}), IsOk());
}

TEST_F(OwnershipRegistrationTest, ClaimsExcludeEachOtherWithinOneProcess) {
  const std::string id = ids::new_uuid_v4();
  auto first = acquire_process_ownership_claim(context, id);
  ASSERT_THAT(first, IsOk());
  EXPECT_FALSE(first->is_busy());
  auto second = acquire_process_ownership_claim(context, id);
  ASSERT_THAT(second, IsOk());
  // A claim that is already held is a successful result marked busy, not an error, so callers have
  // to ask is_busy() after checking the result. `first` must still be held at this point.
  EXPECT_TRUE(second->is_busy());
  first->release();
  auto third = acquire_process_ownership_claim(context, id);
  ASSERT_THAT(third, IsOk());
  EXPECT_FALSE(third->is_busy());

  EXPECT_THAT(acquire_process_ownership_claim(context, "a/b"),
              HasError("invalid process ownership record at " + context.claims_dir.string() + ": unsafe record id a/b"));
  // A folder, a link to a file and a link that leads nowhere are no claim files.
  const std::string folder_id = ids::new_uuid_v4();
  // create_directory makes no parents, so this relies on claims_dir being there after the claims
  // above.
  std::filesystem::create_directory(context.claims_dir / (folder_id + ".lock"));
  const std::string link_id = ids::new_uuid_v4();
  qz::testing::write_file(context.data_dir / "elsewhere.lock", "");
  std::filesystem::create_symlink(context.data_dir / "elsewhere.lock", context.claims_dir / (link_id + ".lock"));
  const std::string dangling_id = ids::new_uuid_v4();
  std::filesystem::create_symlink(context.data_dir / "nowhere.lock", context.claims_dir / (dangling_id + ".lock"));
  for (const std::string& id : {folder_id, link_id, dangling_id}) {
    EXPECT_THAT(acquire_process_ownership_claim(context, id),
                HasError("invalid process ownership record at " + (context.claims_dir / (id + ".lock")).string() +
                         ": process ownership claim is not a regular file"));
  }
  // Opening the dangling link for creation would have made its target; the refusal must come
  // without that side effect.
  EXPECT_FALSE(std::filesystem::exists(context.data_dir / "nowhere.lock"));
}

TEST(SessionIdValidationTest, LengthBlanksAndControlCharacters) {
  // The bytes C2 85 are U+0085, a control character outside ASCII. The literals are split before
  // the `b` because it is a hex digit and would otherwise be read as part of the escape. A
  // no-break space is refused when the id is nothing but white space, yet allowed between letters.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {std::string(256, 'a'), true}, {std::string(257, 'a'), false}, {"  ", false},
      {"a\tb", false},               {"a\xC2\x85" "b", false},       {"caf\xC3\xA9", true},
      // No-break, ideographic and em spaces are white space too.
      {"\xC2\xA0", false},           {"\xE3\x80\x80\xE2\x80\x83", false}, {"a\xC2\xA0" "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(validate_session_id(c.id).has_value(), c.valid);
  }
  // The message shows the tab as an escape, so a refused id cannot put raw control characters into
  // it.
  EXPECT_THAT(validate_session_id("a\tb"), HasError("invalid Quillarbor session id \"a\\tb\""));
}

TEST(WorkspacePathValidationTest, CanonicalFolderOrTheReason) {
  qz::testing::ScopedTempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  qz::testing::write_file(dir.path() / "file", "x");
  // The link is resolved and the path of its target returned. The comparison holds only if the
  // temporary folder's own path contains no link.
  EXPECT_THAT(validate_workspace_path((dir.path() / "link").string()), qz::testing::HasValue((dir.path() / "real").string()));
  EXPECT_THAT(validate_workspace_path((dir.path() / "file").string()),
              HasError("workspace path is unavailable or invalid: " + (dir.path() / "file").string() + " is not a directory"));
  EXPECT_THAT(validate_workspace_path((dir.path() / "missing").string()),
              HasError("workspace path is unavailable or invalid: " + (dir.path() / "missing").string() +
                       " (No such file or directory (os error 2))"));
}

TEST(ProcessClassificationTest, ReplacedAbsentAndSame) {
  auto sleeper = SleepingChild::start();
  PersistedProcessRecord record;
  record.kind = OwnedProcessKind::kLanguageServer;
  record.child = {sleeper.pid, *process::read_birth_identity(sleeper.pid)};
  EXPECT_EQ(classify_owned_process(record), ProcessIdentityState::kSame);
  auto reused = record;
  // Same pid with another birth identity stands for a pid that was given to a new process.
  reused.child.birth_identity += "0";
  EXPECT_EQ(classify_owned_process(reused), ProcessIdentityState::kReplaced);
  ASSERT_THAT(sleeper.child.kill(), IsOk());
  // A zombie has ended; the absence wait sees it at the first poll.
  EXPECT_EQ(await_owned_process_absence(record), AbsenceWaitResult::kGone);
  (void)sleeper.child.wait_blocking();
  EXPECT_EQ(classify_owned_process(record), ProcessIdentityState::kAbsent);
  // A pid that cannot be checked gives kUnknown, not kAbsent, so it is never taken as proof that
  // the process ended.
  record.child.pid = 0;
  EXPECT_EQ(classify_owned_process(record), ProcessIdentityState::kUnknown);
}

}  // namespace
}  // namespace qz::agents

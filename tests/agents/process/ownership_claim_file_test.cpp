// The claim file's removal protocol on real files and real locks: a claim
// let go without its record takes its file along, one whose record is
// published (or that another process holds) keeps it, an opener whose file
// was removed under it locks the fresh one, and two parties never hold a
// claim at once while its file comes and goes.

#include "agents/process/ownership_claim_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "agents/process/process_ownership.hpp"
#include "support/lock_holder_process.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::HasValue;
using qz::testing::IsOk;

class OwnershipClaimFileTest : public ::testing::Test, protected qz::testing::OwnershipStoreFixture {
 protected:
  OwnershipClaimFileTest() { EXPECT_THAT(create_ownership_directories(context), IsOk()); }

  [[nodiscard]] stdfs::path claim_path(const std::string& id) const { return context.claims_dir / (id + ".lock"); }

  // A record under `id` whose owner (this process) runs: the start leaves it.
  void publish_record(const std::string& id) const {
    auto record = qz::testing::sample_record(context.owner);
    record.record_id = id;
    ASSERT_THAT(publish_ownership_record_file(context, record), IsOk());
  }

  [[nodiscard]] static ino_t inode_of(const stdfs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  }
};

TEST_F(OwnershipClaimFileTest, LettingGoRemovesTheFileOnlyWhenNoRecordNeedsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& id, const stdfs::path& claim)> while_held;
    bool file_stays;
  };
  const std::vector<Case> cases{
      {"no record", [](const std::string&, const stdfs::path&) {}, false},
      {"its record is published", [this](const std::string& id, const stdfs::path&) { publish_record(id); }, true},
      // Someone outside the protocol put another file there: it is not ours to remove.
      {"the file at the path was replaced",
       [](const std::string&, const stdfs::path& claim) {
         qz::testing::write_file(claim.string() + ".new", "");
         stdfs::rename(claim.string() + ".new", claim);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = ids::new_uuid_v4();
    auto claim = acquire_process_ownership_claim(context, id);
    ASSERT_THAT(claim, IsOk());
    ASSERT_FALSE(claim->is_busy());
    c.while_held(id, claim_path(id));
    claim->release();
    EXPECT_EQ(stdfs::exists(claim_path(id)), c.file_stays);
    // Whatever is left, the claim can be taken again.
    auto again = acquire_process_ownership_claim(context, id);
    ASSERT_THAT(again, IsOk());
    EXPECT_FALSE(again->is_busy());
  }
}

// An opener got its descriptor before the holder let go and removed the
// file, and a third party has since made a new one and holds it: the early
// opener's lock on the removed file guards nothing, and it is told so.
TEST_F(OwnershipClaimFileTest, AnOpenerWhoseFileWasRemovedLocksTheFreshFile) {
  const std::string id = ids::new_uuid_v4();
  const stdfs::path path = claim_path(id);
  auto first = acquire_process_ownership_claim(context, id);
  ASSERT_THAT(first, IsOk());
  ASSERT_FALSE(first->is_busy());
  const fs::UniqueFd early(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(early.is_valid());
  const ino_t removed = inode_of(path);
  first->release();
  EXPECT_FALSE(stdfs::exists(path));

  EXPECT_THAT(lock_opened_claim_file(early.get(), path), HasValue(ClaimFileLock::kUnlinked));
  auto third = acquire_process_ownership_claim(context, id);
  ASSERT_THAT(third, IsOk());
  ASSERT_FALSE(third->is_busy());
  EXPECT_NE(inode_of(path), removed);
  EXPECT_THAT(lock_opened_claim_file(early.get(), path), HasValue(ClaimFileLock::kUnlinked));
  // A fresh opener of the path meets the third party's lock.
  const fs::UniqueFd fresh(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_THAT(lock_opened_claim_file(fresh.get(), path), HasValue(ClaimFileLock::kBusy));
  EXPECT_TRUE(acquire_process_ownership_claim(context, id)->is_busy());
}

// Eight threads take and let go of one claim as fast as they can, each let-go
// removing the file: an opener that lost the race against a removal must
// open again rather than count a dead file's lock as the claim.
TEST_F(OwnershipClaimFileTest, TwoPartiesNeverHoldTheClaimWhileItsFileComesAndGoes) {
  const std::string id = ids::new_uuid_v4();
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 4000; ++round) {
        auto claim = acquire_process_ownership_claim(context, id);
        if (!claim.has_value()) failures.fetch_add(1);
        if (!claim.has_value() || claim->is_busy()) continue;
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        taken.fetch_add(1);
        std::this_thread::yield();
        holders.fetch_sub(1);
        claim->release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(stdfs::exists(claim_path(id)));
}

// What the start's recovery does with the claims folder: files an earlier
// run left without their records go; a claim whose record is published, one
// another process holds, and every other name stay. The report is the
// walk's alone.
TEST_F(OwnershipClaimFileTest, TheStartRemovesOnlyClaimFilesNoRecordNeedsAndNobodyHolds) {
  std::vector<stdfs::path> left_behind;
  for (int i = 0; i < 3; ++i) {
    left_behind.push_back(claim_path(ids::new_uuid_v4()));
    qz::testing::write_file(left_behind.back(), "");
  }
  const std::string with_record = ids::new_uuid_v4();
  qz::testing::write_file(claim_path(with_record), "");
  publish_record(with_record);
  const stdfs::path held = claim_path(ids::new_uuid_v4());
  qz::testing::LockHolderProcess holder(held, qz::testing::HeldLock::kOpenFileDescription);
  const stdfs::path folder = claim_path(ids::new_uuid_v4());
  stdfs::create_directory(folder);
  const std::vector<stdfs::path> other_names{context.claims_dir / "notes.lock", context.claims_dir / "notes.txt"};
  for (const auto& path : other_names) qz::testing::write_file(path, "");
  const std::string only_the_live_record =
      "RecoveryReport { terminated: 0, removed: 0, live_owner_skipped: 1, identity_mismatch_removed: 0, "
      "quarantined: 0, retained: 0, errors: [] }";

  auto report = recover_owned_processes(context);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(debug_form(*report), only_the_live_record);
  for (const auto& path : left_behind) EXPECT_FALSE(stdfs::exists(path)) << path;
  EXPECT_TRUE(stdfs::exists(claim_path(with_record)));
  EXPECT_TRUE(stdfs::exists(held));
  EXPECT_TRUE(stdfs::is_directory(folder));
  for (const auto& path : other_names) EXPECT_TRUE(stdfs::exists(path)) << path;

  // Its holder ended without letting go by the protocol: the next start
  // removes that file too.
  holder.let_go();
  report = recover_owned_processes(context);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(debug_form(*report), only_the_live_record);
  EXPECT_FALSE(stdfs::exists(held));
  EXPECT_TRUE(stdfs::exists(claim_path(with_record)));
}

}  // namespace
}  // namespace qz::agents

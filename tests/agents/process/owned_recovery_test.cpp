#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "agents/process/process_ownership.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using qz::testing::IsOk;

class OwnedRecoveryTest : public ::testing::Test {
 protected:
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
};

TEST_F(OwnedRecoveryTest, EmptyStoreReportsNothing) {
  auto report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(debug_form(*report),
            "RecoveryReport { terminated: 0, removed: 0, live_owner_skipped: 0, identity_mismatch_removed: 0, "
            "quarantined: 0, retained: 0, errors: [] }");
}

// An instance registers a tree and is SIGKILLed; the next start ends what is
// left of the tree, skips the records of a live instance, quarantines an
// invalid record file and moves the legacy ledger aside.
TEST_F(OwnedRecoveryTest, OrphansOfACrashedInstanceAreEndedAndTheirRecordsRemoved) {
  auto held = process::spawn_held({.argv = {QZ_OWNERSHIP_OWNER_FAKE}, .cwd = dir.path()});
  ASSERT_THAT(held, IsOk());
  auto out = held->take_stdout();
  auto fake = std::move(*held).release();
  ASSERT_THAT(fake, IsOk());
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_TRUE(line.starts_with("registered ")) << line;
  const std::string crashed_record = line.substr(11);
  auto context = resolve_process_ownership_paths();
  ASSERT_THAT(context, IsOk());
  auto record = read_process_ownership_record(*ownership_record_path(*context, crashed_record));
  ASSERT_THAT(record, IsOk());
  ASSERT_THAT(fake->kill(), IsOk());
  ASSERT_THAT(fake->wait_blocking(), IsOk());

  // Another instance that still runs: this test process under another instance id.
  auto live_other = *context;
  live_other.owner.instance_id = ids::new_uuid_v4();
  auto sleeper = process::spawn_held({.argv = {"/bin/sleep", "100"}});
  ASSERT_THAT(sleeper, IsOk());
  auto sleeping = std::move(*sleeper).release();
  ASSERT_THAT(sleeping, IsOk());
  auto live_record = persist_process_ownership_record(live_other, static_cast<std::uint32_t>(*sleeping->id()),
                                                      OwnedProcessKind::kLanguageServer, {}, {});
  ASSERT_THAT(live_record, IsOk());
  const auto invalid = context->records_dir / (ids::new_uuid_v4() + ".json");
  qz::testing::write_file(invalid, "{broken");
  qz::testing::write_file(context->legacy_ledger_path, "123\n");

  auto report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->terminated, 1u);
  EXPECT_EQ(report->removed, 1u);
  EXPECT_EQ(report->live_owner_skipped, 1u);
  EXPECT_EQ(report->quarantined, 2u);
  EXPECT_EQ(report->retained, 0u);
  ASSERT_EQ(report->errors.size(), 1u);
  EXPECT_TRUE(report->errors[0].starts_with("invalid process ownership record at " + invalid.string() + ": "));

  EXPECT_EQ(process::query_session_presence(record->child.pid), process::ProcessPresence::kAbsent);
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, crashed_record)));
  EXPECT_TRUE(std::filesystem::exists(*ownership_record_path(*context, live_record->record_id)));
  EXPECT_FALSE(std::filesystem::exists(invalid));
  EXPECT_FALSE(std::filesystem::exists(context->legacy_ledger_path));
  std::vector<std::string> quarantined;
  for (const auto& entry : std::filesystem::directory_iterator(context->quarantine_dir)) {
    quarantined.push_back(entry.path().filename().string().substr(0, 15));
  }
  std::sort(quarantined.begin(), quarantined.end());
  EXPECT_THAT(quarantined, ::testing::ElementsAre("invalid-record-", "quillarbor.pids"));

  // The exit clean-up leaves another instance's record alone.
  auto cleanup = final_process_cleanup();
  ASSERT_THAT(cleanup, IsOk());
  EXPECT_EQ(cleanup->skipped_other_owner, 1u);
  (void)sleeping->kill();
  (void)sleeping->wait_blocking();
}

// The crashed instance's agent had started `setsid sleep 600 &` and exited:
// the sleeper leads its own session and was re-parented away from the tree,
// so only the record's id, which it carries as its tree mark, still names
// it. The next start ends it.
TEST_F(OwnedRecoveryTest, AReSessionedOrphanOfACrashedInstanceIsEnded) {
  auto held = process::spawn_held(
      {.argv = {QZ_OWNERSHIP_OWNER_FAKE, "setsid sh -c 'echo $$ > orphan.pid; exec sleep 600' & echo ready"},
       .cwd = dir.path()});
  ASSERT_THAT(held, IsOk());
  auto out = held->take_stdout();
  auto fake = std::move(*held).release();
  ASSERT_THAT(fake, IsOk());
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
  ASSERT_TRUE(line.starts_with("registered ")) << line;
  std::string printed;
  for (int wait = 0; wait < 500 && printed.empty(); ++wait) {
    std::ifstream(dir.path() / "orphan.pid") >> printed;
    if (printed.empty()) ::usleep(10'000);
  }
  ASSERT_FALSE(printed.empty());
  const auto orphan = static_cast<std::uint32_t>(std::stoi(printed));
  ASSERT_THAT(fake->kill(), IsOk());
  ASSERT_THAT(fake->wait_blocking(), IsOk());
  ASSERT_EQ(process::query_process_presence(orphan), process::ProcessPresence::kPresent);

  auto report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(debug_form(*report),
            "RecoveryReport { terminated: 1, removed: 1, live_owner_skipped: 0, identity_mismatch_removed: 0, "
            "quarantined: 0, retained: 0, errors: [] }");
  EXPECT_EQ(process::query_process_presence(orphan), process::ProcessPresence::kAbsent);
}

// The legacy ledger is a file whose metadata can be read: a link to one is
// moved aside, a link that leads nowhere is no ledger and stays.
TEST_F(OwnedRecoveryTest, OnlyALedgerThatCanBeReadIsMovedAside) {
  auto context = resolve_process_ownership_paths();
  ASSERT_THAT(context, IsOk());
  std::filesystem::create_symlink(dir.path() / "gone.pids", context->legacy_ledger_path);
  auto report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->quarantined, 0u);
  EXPECT_TRUE(report->errors.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(context->legacy_ledger_path));

  qz::testing::write_file(dir.path() / "gone.pids", "4242\n");
  report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->quarantined, 1u);
  EXPECT_FALSE(std::filesystem::is_symlink(context->legacy_ledger_path));
}

TEST_F(OwnedRecoveryTest, NewerSchemaRecordsAreRetainedInPlace) {
  auto context = resolve_process_ownership_paths();
  ASSERT_THAT(create_ownership_directories(*context), IsOk());
  const auto newer = context->records_dir / (ids::new_uuid_v4() + ".json");
  qz::testing::write_file(newer, "{\"schemaVersion\": 3}");
  auto report = recover_owned_processes();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->retained, 1u);
  EXPECT_EQ(report->quarantined, 0u);
  EXPECT_TRUE(std::filesystem::exists(newer));
}

}  // namespace
}  // namespace qz::agents

// The start's settling of backup and restore runs cut off before their end,
// from the states a kill cannot reach through the flow itself: a folder
// without the marker at the target, and a copy that was never finished while
// the old one stood aside.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "practice/vault_backups.hpp"
#include "practice/vault_copy_records.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice::vault_copy_records_test {
namespace {

struct SettleCase {
  const char* name;
  VaultCopyKind kind;
  bool copied;
  bool target;         // something stands at the target
  bool target_marker;  // with the backup marker in it
  bool aside;
  const char* expected_target;  // what stands at the target afterwards: "new", "old" (set aside) or "earlier"
  const char* log;
};

class SettleInterruptedVaultCopies : public ::testing::TestWithParam<SettleCase> {};

void write_folder(const std::filesystem::path& folder, const std::string& tag, bool marker) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "which.txt") << tag;
  if (marker) std::ofstream(folder / kBackupMarker) << "";
}

std::string read_tag(const std::filesystem::path& folder) {
  std::ifstream in(folder / "which.txt");
  std::string tag;
  in >> tag;
  return tag;
}

TEST_P(SettleInterruptedVaultCopies, LeavesOneWholeCopyAndNoHiddenFolder) {
  const SettleCase& c = GetParam();
  qz::testing::ScopedTempDir temp;
  const VaultCopyRun run{.data_dir = temp.path() / "data",
                         .tag = "t1",
                         .kind = c.kind,
                         .target = temp.path() / "place" / "2026-01-02",
                         .staging = temp.path() / "place" / ".2026-01-02-t1",
                         .aside = temp.path() / "place" / ".2026-01-02-old-t1"};
  ASSERT_TRUE(record_vault_copy(run, c.copied).has_value());
  write_folder(run.staging, "new", c.copied);
  if (c.target) write_folder(run.target, "earlier", c.target_marker);
  if (c.aside) write_folder(run.aside, "old", true);

  char* log_text = nullptr;
  std::size_t log_size = 0;
  std::FILE* log = ::open_memstream(&log_text, &log_size);
  settle_interrupted_vault_copies(run.data_dir, log);
  std::fclose(log);
  const std::string logged(log_text, log_size);
  std::free(log_text);

  EXPECT_EQ(read_tag(run.target), c.expected_target);
  EXPECT_FALSE(std::filesystem::exists(run.staging));
  EXPECT_FALSE(std::filesystem::exists(run.aside));
  EXPECT_TRUE(std::filesystem::is_empty(run.data_dir / "vault-copies"));
  EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettleInterruptedVaultCopies,
    ::testing::Values(
        // A folder without the marker at the day's name is not the studio's:
        // it stays, and the copy goes.
        SettleCase{"foreign_folder", VaultCopyKind::kBackup, true, true, false, false, "earlier",
                   "[startup] Removed "},
        // An unfinished copy goes; the backup set aside comes back.
        SettleCase{"unfinished_copy", VaultCopyKind::kBackup, false, false, false, true, "old", "[startup] Put "},
        // A whole backup in place keeps its place against a whole copy.
        SettleCase{"whole_backup", VaultCopyKind::kBackup, true, true, true, false, "earlier", "[startup] Removed "},
        // A restore whose vault stands aside finishes with the restored copy.
        SettleCase{"restore_aside", VaultCopyKind::kRestore, true, false, false, true, "new",
                   "(the copy there was set aside)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qz::practice::vault_copy_records_test

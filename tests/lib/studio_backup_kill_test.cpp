// A studio backup or restore cut off by a kill at each of its steps, through
// the real executable, then a start on the same data folder: no staging or
// restore folder is left or listed, today's backup is the old one or the new
// one whole, and the vault is never a partial copy.

#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "lib/app_process.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::lib::studio_backup_kill_test {
namespace {

namespace fs = std::filesystem;
using lib::testing::AppProcess;
using lib::testing::AppSandbox;

// Enough files that a kill on the 40th copied one lands inside the copy.
constexpr int kOldFiles = 120;
constexpr int kNewFiles = 60;

enum class Flow { kBackup, kRestore };

struct KillCase {
  Flow flow;
  const char* step;
  bool earlier_backup_today;  // a backup: whether the day's backup exists before the killed one
  bool keeps_copy = false;    // the next start puts the killed run's whole copy in place
};

std::string case_name(const ::testing::TestParamInfo<KillCase>& info) {
  std::string name = std::string(info.param.flow == Flow::kBackup ? "backup_" : "restore_") + info.param.step;
  if (info.param.earlier_backup_today) name += "_replacing";
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The files of a vault or backup, the backup's own marker left out.
int count_files(const fs::path& folder) {
  int files = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && it->path().filename() != ".quillarbor-backup") ++files;
  }
  return files;
}

void add_files(const fs::path& folder, const std::string& prefix, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    lib::testing::write_text_file(folder / (prefix + std::to_string(i) + ".txt"), std::string(512, 'x'));
  }
}

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> entries_named(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> hidden;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) hidden.push_back(name);
  }
  return hidden;
}

class StudioBackupKillTest : public ::testing::TestWithParam<KillCase> {
 protected:
  static qz::testing::HttpReply call(const AppProcess::Bridge& bridge, const std::string& command,
                                     const std::string& body) {
    return AppProcess::invoke(bridge, command, body, 60);
  }

  std::string at_root() const { return R"({"cabinetRoot":")" + root_.string() + R"(")"; }
  std::string backup_root_arg() const { return R"("backupRoot":")" + backups_.string() + R"(")"; }

  // Each listed backup's path.
  std::vector<std::string> listed(const AppProcess::Bridge& bridge) {
    auto reply = call(bridge, "studio_list_backups", "{" + backup_root_arg() + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::string> paths;
    auto parsed = json::parse(reply.body);
    if (!parsed.has_value() || parsed->as_array() == nullptr) return paths;
    for (const auto& entry : *parsed->as_array()) paths.push_back(*entry.find("path")->as_string());
    return paths;
  }

  AppSandbox sandbox_;
  fs::path root_;
  fs::path backups_;
};

TEST_P(StudioBackupKillTest, NextStartLeavesWholeBackupsAndAWholeVault) {
  const KillCase& kill = GetParam();
  const fs::path vault_research = sandbox_.root() / "Cabinet" / "Quillarbor" / "research";
  root_ = sandbox_.root() / "Cabinet";
  backups_ = sandbox_.root() / "backups";
  const fs::path todays = backups_ / today();
  int old_backup_files = -1;
  int vault_files_before = 0;
  std::string body = at_root() + "," + backup_root_arg() + "}";
  std::string command = "studio_run_backup";
  {
    AppProcess setup(sandbox_, {});
    auto bridge = setup.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto created = call(*bridge, "studio_create_cabinet",
                        R"({"parentPath":")" + sandbox_.root().string() +
                            R"(","name":"Cabinet","practiceLocale":"ro-RO"})");
    ASSERT_EQ(created.status, 200) << created.body;
    ASSERT_EQ(call(*bridge, "studio_create_client", at_root() + R"(,"name":"Acme"})").status, 200);
    add_files(vault_research, "old-", kOldFiles);
    if (kill.flow == Flow::kRestore || kill.earlier_backup_today) {
      auto earlier = call(*bridge, "studio_run_backup", body);
      ASSERT_EQ(earlier.status, 200) << earlier.body;
      old_backup_files = count_files(todays);
      ASSERT_GT(old_backup_files, kOldFiles);
      // The vault moves on, so the old and the new copy differ.
      add_files(vault_research, "new-", kNewFiles);
    }
    setup.send_signal(SIGTERM);
    ASSERT_EQ(setup.wait(), 0) << setup.stderr_text();
  }
  if (kill.flow == Flow::kRestore) {
    command = "studio_restore_backup";
    body = at_root() + R"(,"backupPath":")" + todays.string() + R"("})";
  }
  vault_files_before = count_files(root_ / "Quillarbor");
  {
    sandbox_.set_env("QUILLARBOR_KILL_AT", kill.step);
    AppProcess killed(sandbox_, {});
    auto bridge = killed.wait_for_bridge();
    ASSERT_TRUE(bridge);
    call(*bridge, command, body);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.stderr_text();
  }

  sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  EXPECT_EQ(second.stderr_text().find("[startup] Kept the complete copy of an interrupted ") != std::string::npos,
            kill.keeps_copy)
      << second.stderr_text();

  // Nothing of the killed run is left in the cabinet or the backup folder.
  EXPECT_EQ(entries_named(root_, ".Quillarbor"), std::vector<std::string>{});
  EXPECT_EQ(entries_named(backups_, "."), std::vector<std::string>{});
  const std::vector<std::string> paths = listed(*bridge);
  for (const auto& path : paths) EXPECT_FALSE(fs::path(path).filename().string().starts_with(".")) << path;

  // Today's backup is the old copy or the new one, whole; it may be missing
  // only when there was none before the killed run.
  if (fs::exists(todays)) {
    const int files = count_files(todays);
    EXPECT_TRUE(files == old_backup_files || files == vault_files_before)
        << files << " files; old " << old_backup_files << ", vault " << vault_files_before;
    EXPECT_TRUE(fs::exists(todays / ".quillarbor-backup"));
  } else {
    EXPECT_EQ(old_backup_files, -1) << "today's backup is gone";
  }

  // The vault is the one before the restore or the restored backup, and
  // restoring any listed backup never leaves a partial vault.
  const int vault_files = count_files(root_ / "Quillarbor");
  EXPECT_TRUE(vault_files == vault_files_before || vault_files == old_backup_files)
      << vault_files << " files; before " << vault_files_before << ", backup " << old_backup_files;
  EXPECT_EQ(call(*bridge, "studio_load_cabinet", at_root() + "}").status, 200);
  for (const auto& path : paths) {
    const int backup_files = count_files(path);
    auto restored = call(*bridge, "studio_restore_backup", at_root() + R"(,"backupPath":")" + path + R"("})");
    EXPECT_EQ(restored.status, 200) << restored.body;
    EXPECT_EQ(count_files(root_ / "Quillarbor"), backup_files) << path;
    EXPECT_GE(backup_files, std::min(vault_files_before, old_backup_files < 0 ? vault_files_before : old_backup_files))
        << "a partial copy was listed as a backup: " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StudioBackupKillTest,
    ::testing::Values(KillCase{Flow::kBackup, "studio_backup.copying#40", false},
                      KillCase{Flow::kBackup, "studio_backup.copied", false, true},
                      KillCase{Flow::kBackup, "studio_backup.renamed", false},
                      KillCase{Flow::kBackup, "studio_backup.copying#40", true},
                      KillCase{Flow::kBackup, "studio_backup.copied", true},
                      KillCase{Flow::kBackup, "studio_backup.old_aside", true, true},
                      KillCase{Flow::kBackup, "studio_backup.renamed", true},
                      KillCase{Flow::kRestore, "studio_restore.copying#40", false},
                      KillCase{Flow::kRestore, "studio_restore.copied", false},
                      KillCase{Flow::kRestore, "studio_restore.old_aside", false, true},
                      KillCase{Flow::kRestore, "studio_restore.renamed", false}),
    case_name);

// A backup killed once its copy was whole, with no backup of the day yet: the
// next start put the copy in place and deleted whatever had taken the day's
// name meanwhile. A folder there without the marker is the user's: it stays
// byte for byte, and the killed run's copy goes.
TEST(StudioBackupKillSettlementTest, AFolderThatTookTheDaysNameAfterTheKillStays) {
  AppSandbox sandbox;
  const fs::path root = sandbox.root() / "Cabinet";
  const fs::path backups = sandbox.root() / "backups";
  const std::string body = R"({"cabinetRoot":")" + root.string() + R"(","backupRoot":")" + backups.string() + R"("})";
  {
    sandbox.set_env("QUILLARBOR_KILL_AT", "studio_backup.copied");
    AppProcess killed(sandbox, {});
    auto bridge = killed.wait_for_bridge();
    ASSERT_TRUE(bridge);
    auto created = AppProcess::invoke(
        *bridge, "studio_create_cabinet",
        R"({"parentPath":")" + sandbox.root().string() + R"(","name":"Cabinet","practiceLocale":"ro-RO"})", 60);
    ASSERT_EQ(created.status, 200) << created.body;
    AppProcess::invoke(*bridge, "studio_run_backup", body, 60);
    ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.stderr_text();
  }
  const fs::path todays = backups / today();
  ASSERT_FALSE(fs::exists(todays));
  fs::create_directories(todays);
  lib::testing::write_text_file(todays / "mine.txt", "mine\n");

  sandbox.set_env("QUILLARBOR_KILL_AT", std::nullopt);
  AppProcess second(sandbox, {});
  ASSERT_TRUE(second.wait_for_bridge());
  EXPECT_EQ(second.stderr_text().find("[startup] Kept the complete copy"), std::string::npos) << second.stderr_text();
  EXPECT_EQ(lib::testing::read_text_file(todays / "mine.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(todays / ".quillarbor-backup"));
  EXPECT_EQ(entries_named(backups, "."), std::vector<std::string>{});
}

}  // namespace
}  // namespace qz::lib::studio_backup_kill_test

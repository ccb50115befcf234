// Archiving, trashing and restoring fiches, the ignored list, and dated
// vault backups with their retention, on a real cabinet in a temp folder.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/vault_backups.hpp"
#include "practice/vault_fiches.hpp"
#include "practice/vault_maintenance.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::practice {
namespace {

// Takes calendar numbers as people write them: tm counts years from 1900 and months from 0, so
// 2025 and 3 become 125 and 2. timegm reads the fields as UTC, which keeps the result the same in
// every time zone; mktime would shift it by the local offset.
std::time_t utc(int year, int month, int day, int hour) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  return ::timegm(&t);
}

TEST(VaultMaintenance, AWithoutVaultCabinetAnswersItsMessages) {
  qz::testing::ScopedTempDir temp;
  const std::string root = create_cabinet(temp.path().string(), "C", "generic").value().root;
  // Takes the vault away and leaves the cabinet folder, so the calls below meet a cabinet without
  // one.
  std::filesystem::remove_all(std::filesystem::path(root) / "Quillarbor");
  // No vault means an empty trash list, not an error, while the calls that name a client fail with
  // their own messages.
  EXPECT_TRUE(list_trashed_fiches(root).value().empty());
  EXPECT_EQ(archive_client(root, "Acme", true).error(), "Client 'Acme' was not found.");
  EXPECT_EQ(trash_client(root, "Acme").error(), "Client 'Acme' has no fiche to trash.");
  EXPECT_EQ(restore_trashed_client(root, "Acme").error(), "No trash entry for 'Acme'.");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    // The same vault is absent here, yet the message differs from the one for "Acme": the name is
    // checked before any fiche is looked for.
    EXPECT_EQ(trash_client(root, bad).error(), "Folder name is invalid.") << bad;
  }
}

TEST(VaultMaintenance, ArchiveTrashAndRestoreActOnFichesOnly) {
  qz::testing::ScopedTempDir temp;
  const std::string root = create_cabinet(temp.path().string(), "C", "generic").value().root;
  ASSERT_TRUE(create_client(root, "Acme").has_value());
  EXPECT_TRUE(archive_client(root, "Acme", true).value().archived);
  // The flag sets a state and does not toggle it, so archiving an archived client succeeds and
  // changes nothing.
  EXPECT_TRUE(archive_client(root, "Acme", true).value().archived);

  ASSERT_TRUE(trash_client(root, "Acme").has_value());
  EXPECT_FALSE(std::filesystem::exists(client_fiche_path(root, "Acme")));
  const auto trashed = list_trashed_fiches(root).value();
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].trashed_at.has_value());
  EXPECT_TRUE(list_client_fiches(root).value().empty());
  // Trashing moves the fiche only; the client's own folder beside the vault must stay, since it
  // holds the client's documents.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(root) / "Acme"));

  auto restored = restore_trashed_client(root, "Acme");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_FALSE(restored->trashed_at.has_value());
  // The archived state set before trashing survives the round trip, while the trash time is
  // cleared.
  EXPECT_TRUE(restored->archived);
  EXPECT_EQ(list_client_fiches(root).value().size(), 1u);
  EXPECT_TRUE(list_trashed_fiches(root).value().empty());

  // One entry per path, ignoring ASCII case and surrounding blanks.
  ASSERT_TRUE(ignore_folder(root, "/data/Old Clients").has_value());
  // The repeat succeeds without adding an entry, and the first spelling is the one kept in the
  // file below.
  ASSERT_TRUE(ignore_folder(root, "  /DATA/old clients ").has_value());
  EXPECT_EQ(fs::read_file(std::filesystem::path(root) / "Quillarbor/ignored.json").value(),
            "[\n  \"/data/Old Clients\"\n]");
  EXPECT_EQ(ensure_research_folder(root).value(), root + "/Quillarbor/research");
}

TEST(VaultBackups, OnePerDayPrunedAfterAWeekAndRestoredWhole) {
  qz::testing::ScopedTempDir temp;
  const std::string root = create_cabinet(temp.path().string(), "C", "generic").value().root;
  ASSERT_TRUE(create_client(root, "Acme").has_value());
  const auto backups = temp.path() / "backups";
  platform::AppPaths paths;
  // "2001-01-01" is as outdated as "2000-01-01" but gets no marker, and "notes" is not a date;
  // both must outlive the pruning.
  paths.data = temp.path() / "data";
  // Only a folder the studio made (its marker inside) is pruned.
  for (const char* name : {"2000-01-01", "2001-01-01", "notes"}) std::filesystem::create_directories(backups / name);
  std::ofstream(backups / "2000-01-01" / ".quillarbor-backup") << "";
  std::ofstream(backups / "1999-01-01") << "a plain file stays";

  auto first = run_backup(paths, root, backups.string());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(std::filesystem::exists(backups / first->id / "clients" / "Acme.json"));
  // No prune call came before this, so run_backup prunes by itself.
  EXPECT_FALSE(std::filesystem::exists(backups / "2000-01-01"));
  EXPECT_TRUE(std::filesystem::exists(backups / "2001-01-01"));
  EXPECT_TRUE(std::filesystem::exists(backups / "notes"));
  EXPECT_TRUE(std::filesystem::exists(backups / "1999-01-01"));
  ASSERT_TRUE(trash_client(root, "Acme").has_value());
  ASSERT_TRUE(run_backup(paths, root, backups.string()).has_value());
  // The second run of the day replaces the first under the same id. Acme was trashed between the
  // two, so a leftover Acme.json would mean the new copy had been merged into the old one.
  EXPECT_FALSE(std::filesystem::exists(backups / first->id / "clients" / "Acme.json"));

  const auto listed = list_backups(backups.string()).value();
  std::vector<std::string> ids;
  for (const auto& entry : listed) ids.push_back(entry.id);
  // The expected order is descending by name, which puts "notes" before the dates. Folders without
  // a marker are listed too, but the plain file "1999-01-01" is not.
  EXPECT_EQ(ids, (std::vector<std::string>{"notes", first->id, "2001-01-01"}));
  EXPECT_TRUE(list_backups((temp.path() / "none").string()).value().empty());

  // The cutoff is seven days before now, against each date's midnight UTC.
  for (const char* name : {"2025-03-03", "2025-03-04", "2025-02-30"}) {
    std::filesystem::create_directories(backups / name);
    // All three folders get the marker, so only their dates decide. "2025-02-30" is no calendar
    // day and cannot be given an age.
    std::ofstream(backups / name / ".quillarbor-backup") << "";
  }
  // With now at 10 March 00:00 the cutoff is 3 March 00:00. The folder "2025-03-03" falls exactly
  // on it, is not before it, and stays.
  ASSERT_TRUE(prune_backups(backups, utc(2025, 3, 10, 0)).has_value());
  EXPECT_TRUE(std::filesystem::exists(backups / "2025-03-03"));
  // Nine hours later the cutoff is 3 March 09:00, so midnight of 3 March now lies before it and
  // that folder goes; 4 March is still after it.
  ASSERT_TRUE(prune_backups(backups, utc(2025, 3, 10, 9)).has_value());
  EXPECT_FALSE(std::filesystem::exists(backups / "2025-03-03"));
  EXPECT_TRUE(std::filesystem::exists(backups / "2025-03-04"));
  EXPECT_TRUE(std::filesystem::exists(backups / "2025-02-30"));

  EXPECT_EQ(restore_backup(paths, root, (temp.path() / "nothing").string()).error(), "Backup folder was not found.");
  // The day's backup holds the trashed fiche; the vault comes back to it whole.
  ASSERT_TRUE(restore_trashed_client(root, "Acme").has_value());
  auto view = restore_backup(paths, root, first->path);
  ASSERT_TRUE(view.has_value()) << view.error();
  // The fiche put back just above is gone again and the trash entry has returned: a restore
  // replaces the vault's content and does not add to it.
  EXPECT_FALSE(std::filesystem::exists(client_fiche_path(root, "Acme")));
  EXPECT_EQ(list_trashed_fiches(root).value().size(), 1u);
  // A backup place that is the vault, lies inside it or holds it is refused,
  // and the vault is left as it was.
  const std::string refused = "The backup folder cannot be the vault, lie inside it or contain it.";
  EXPECT_EQ(run_backup(paths, root, root + "/Quillarbor/backups").error(), refused);
  // The cabinet's root holds the vault, while the path in the check above lies inside it. The two
  // restore checks below cover the vault itself and a folder further up.
  EXPECT_EQ(run_backup(paths, root, root).error(), refused);
  EXPECT_EQ(restore_backup(paths, root, root + "/Quillarbor").error(), refused);
  EXPECT_EQ(restore_backup(paths, root, temp.path().string()).error(), refused);
  // Checked after all four refusals, since a restore that moved the vault aside before checking
  // its source would have lost this folder.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root) / "Quillarbor" / "trash"));
}

}  // namespace
}  // namespace qz::practice

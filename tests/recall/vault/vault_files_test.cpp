#include "recall/vault/vault_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::read_text_file;
using qz::testing::write_text_file;
using ::testing::HasSubstr;

const time::ManualClock kVaultClock(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2));

ParsedNote pattern_note(std::string id, std::string title = "Title") {
  ParsedNote note;
  note.id = std::move(id);
  note.type = NoteType::kPattern;
  note.trust = TrustLevel::kHigh;
  note.discovered = note.last_verified = std::chrono::year(2025) / 3 / 7;
  note.title = std::move(title);
  note.body = "body";
  return note;
}

class VaultFilesTest : public ::testing::Test {
 protected:
  stdfs::path vault() const { return temp.path() / ".recall"; }
  void SetUp() override { stdfs::create_directory(vault()); }
  qz::testing::ScopedTempDir temp;
};

TEST_F(VaultFilesTest, RelativePathsStayInsideTheVault) {
  const std::string refused = "vault path is invalid or not accessible: ";
  const std::pair<std::string, std::string> cases[] = {
      {"../x.md", refused + "path traversal via .. not allowed: ../x.md"},
      {"notes/../../x.md", refused + "path traversal via .. not allowed: notes/../../x.md"},
      {"/etc/x.md", refused + "absolute path not allowed: /etc/x.md"},
      {"notes/./x.md", "ok"},
  };
  for (const auto& [relative, expected] : cases) {
    SCOPED_TRACE(relative);
    auto resolved = resolve_vault_path(vault(), relative);
    EXPECT_EQ(resolved.has_value() ? "ok" : resolved.error().display(), expected);
  }
  EXPECT_EQ(*resolve_vault_path(vault(), ""), vault());
}

TEST_F(VaultFilesTest, ListsMarkdownNotesOnlyInPathOrder) {
  write_text_file(vault() / "notes/patterns/b.md");
  write_text_file(vault() / "notes/patterns/a.md");
  write_text_file(vault() / "notes/sub/deeper/n.md");
  write_text_file(vault() / "notes/draft.md.tmp");
  write_text_file(vault() / "notes/UPPER.MD");
  write_text_file(vault() / "MANIFEST.md");
  write_text_file(temp.path() / "outside/x.md");
  stdfs::create_directory_symlink(temp.path() / "outside", vault() / "notes/linked");
  stdfs::create_symlink(temp.path() / "outside/x.md", vault() / "notes/link.md");
  EXPECT_EQ(*list_vault_note_files(vault()),
            (std::vector<stdfs::path>{"notes/patterns/a.md", "notes/patterns/b.md", "notes/sub/deeper/n.md"}));
  stdfs::remove_all(vault() / "notes");
  EXPECT_EQ(list_vault_note_files(vault())->size(), 0U);
}

TEST_F(VaultFilesTest, ReadsAndParsesANoteWithItsStemAsFallbackId) {
  write_text_file(vault() / "notes/a.md", "---\ntype: pattern\n---\n# T\n");
  auto note = read_vault_note(vault(), "notes/a.md", kVaultClock);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->id, "a");
  EXPECT_EQ(note->file_path, (vault() / "notes/a.md").string());

  write_text_file(vault() / "notes/bad.md", "---\nid: bad\n---\n\xff\xfe");
  EXPECT_THAT(read_vault_note(vault(), "notes/bad.md", kVaultClock).error().display(),
              HasSubstr("io error: " + (vault() / "notes/bad.md").string() + ": "));
  EXPECT_FALSE(read_vault_note(vault(), "notes/missing.md", kVaultClock).has_value());
}

TEST_F(VaultFilesTest, WritesNotesThroughARenameAndNeverReplacesWhenAskedNotTo) {
  auto written = write_recall_note_file(vault(), pattern_note("retry-with-jitter"));
  ASSERT_TRUE(written.has_value()) << written.error().display();
  EXPECT_EQ(*written, vault() / "notes/patterns/retry-with-jitter.md");
  EXPECT_THAT(read_text_file(*written), HasSubstr("# Title\n\nbody\n"));

  ASSERT_TRUE(write_recall_note_file(vault(), pattern_note("retry-with-jitter", "Second")).has_value());
  EXPECT_THAT(read_text_file(*written), HasSubstr("# Second\n"));
  // No temporary is left beside the note.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(vault() / "notes/patterns"), stdfs::directory_iterator()), 1);

  EXPECT_FALSE(*write_note_if_absent(vault(), pattern_note("retry-with-jitter", "Third")));
  EXPECT_THAT(read_text_file(*written), HasSubstr("# Second\n"));
  EXPECT_TRUE(*write_note_if_absent(vault(), pattern_note("fresh")));

  EXPECT_EQ(write_recall_note_file(vault(), pattern_note("")).error().display(),
            "config error: note id cannot be empty");
  EXPECT_FALSE(stdfs::exists(vault() / "notes/patterns/.md"));
}

// A core restarted under the same process id (as in a container) finds the
// temporaries a crash left; they must neither block a write nor be touched.
TEST_F(VaultFilesTest, LeftoverTemporariesNeitherBlockAWriteNorAreTouched) {
  const stdfs::path folder = vault() / "notes/patterns";
  stdfs::create_directories(folder);
  const std::string pid = std::to_string(::getpid());
  for (int i = 0; i < 500; ++i) {
    for (const char* name : {"replaced", "fresh"}) {
      write_text_file(folder / ("." + std::string(name) + ".md." + pid + "-" + std::to_string(i) + ".md.tmp"), "left");
    }
  }
  auto written = write_recall_note_file(vault(), pattern_note("replaced"));
  ASSERT_TRUE(written.has_value()) << written.error().display();
  auto fresh = write_note_if_absent(vault(), pattern_note("fresh"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  EXPECT_TRUE(*fresh);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()), 1002);
  EXPECT_EQ(read_text_file(folder / (".fresh.md." + pid + "-0.md.tmp")), "left");
}

// A note is written through "<id>.md.tmp". One a killed write left there,
// and the ".<id>.md.<16 hex>.tmp" of earlier versions, go at the next write
// of that note; one another process is filling now fails the write and
// stays.
TEST_F(VaultFilesTest, TheNextWriteOfANoteRemovesWhatAKilledWriteLeft) {
  const stdfs::path folder = vault() / "notes/patterns";
  stdfs::create_directories(folder);
  const auto left_long_ago = [](const stdfs::path& path) {
    write_text_file(path, "left");
    stdfs::last_write_time(path, stdfs::file_time_type::clock::now() - std::chrono::seconds(301));
  };
  for (const char* name : {"replaced.md.tmp", ".replaced.md.0123456789abcdef.tmp", "fresh.md.tmp", "other.md.tmp"}) {
    left_long_ago(folder / name);
  }

  auto replaced = write_recall_note_file(vault(), pattern_note("replaced"));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
  auto fresh = write_note_if_absent(vault(), pattern_note("fresh"));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
  EXPECT_TRUE(*fresh);
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"replaced.md", "fresh.md", "other.md.tmp"}));

  write_text_file(folder / "replaced.md.tmp", "in flight");
  auto blocked = write_recall_note_file(vault(), pattern_note("replaced", "Second"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().display(),
            "io error: " + (folder / "replaced.md.tmp").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text_file(folder / "replaced.md.tmp"), "in flight");
  EXPECT_THAT(read_text_file(folder / "replaced.md"), HasSubstr("# Title\n"));
}

TEST_F(VaultFilesTest, RacingWritersOfANewNoteLeaveOneWinner) {
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      if (write_note_if_absent(vault(), pattern_note("raced", "Writer " + std::to_string(i))).value_or(false)) ++written;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(written.load(), 1);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(vault() / "notes/patterns"), stdfs::directory_iterator()), 1);
}

TEST_F(VaultFilesTest, LinksInsideTheVaultAreNotFollowed) {
  stdfs::create_directory(temp.path() / "outside");
  stdfs::create_directory(vault() / "notes");
  stdfs::create_directory_symlink(temp.path() / "outside", vault() / "notes/patterns");
  EXPECT_FALSE(write_recall_note_file(vault(), pattern_note("n")).has_value());
  stdfs::create_directory_symlink(temp.path() / "outside", vault() / "journal");
  EXPECT_FALSE(append_recall_journal_entry(vault(), std::chrono::year(2026) / 1 / 2, "x").has_value());
  EXPECT_TRUE(stdfs::is_empty(temp.path() / "outside"));

  stdfs::create_directory_symlink(temp.path() / "outside", temp.path() / "linked-vault");
  EXPECT_FALSE(write_vault_manifest(temp.path() / "linked-vault", "m").has_value());
  EXPECT_TRUE(stdfs::is_empty(temp.path() / "outside"));
}

TEST_F(VaultFilesTest, JournalHeaderOnlyInTheFileThisWriterCreated) {
  const auto day = std::chrono::year(2025) / 3 / 7;
  auto first = append_recall_journal_entry(vault(), day, "- `abc1234` — added: [[n]] — ");
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(append_recall_journal_entry(vault(), day, "second").has_value());
  EXPECT_EQ(*first, vault() / "journal/2025-03-07.md");
  EXPECT_EQ(read_text_file(*first), "# Journal — 2025-03-07\n\n- `abc1234` — added: [[n]] — \nsecond\n");

  write_text_file(vault() / "journal/2025-03-08.md", "");
  ASSERT_TRUE(append_recall_journal_entry(vault(), std::chrono::year(2025) / 3 / 8, "only").has_value());
  EXPECT_EQ(read_text_file(vault() / "journal/2025-03-08.md"), "only\n");
}

TEST_F(VaultFilesTest, EnsureDirectoryMakesEveryLevelAndRefusesAFile) {
  EXPECT_TRUE(ensure_directory_exists(temp.path() / "a/b/c").has_value());
  EXPECT_TRUE(stdfs::is_directory(temp.path() / "a/b/c"));
  write_text_file(temp.path() / "file");
  EXPECT_EQ(ensure_directory_exists(temp.path() / "file").error().display(),
            "vault path is invalid or not accessible: " + (temp.path() / "file").string() +
                " exists but is not a directory");
  // A folder that cannot be made answers the system's error alone.
  EXPECT_EQ(ensure_directory_exists(temp.path() / "file/sub").error().display(), "io error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace qz::recall

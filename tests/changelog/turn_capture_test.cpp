/*
 * Runs the capture of a turn end to end against a database file and a Git repository. A turn
 * compares the workspace with a base tree and stores an entry together with a pending capture of
 * redacted texts and evidence, unless it repeats an unchanged prompt and is folded into the
 * previous entry. Later turns build on the rows of earlier ones, so the order of captures, commits
 * and clock steps inside a test matters. The closing table test needs no fixture and checks how a
 * path is taken from a tool summary.
 */
#include "changelog/turn_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changelog/store/changelog_entries.hpp"
#include "changelog/store/session_digests.hpp"
#include "core/ids/ids.hpp"
#include "core/time/time_text.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::changelog {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;

class ChangelogCapture : public ::testing::Test {
 protected:
  ChangelogCapture() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    // The fatal ASSERT macros contain a return and do not compile in a constructor, hence EXPECT
    // here.
    EXPECT_TRUE(opened.has_value());
    db_ = std::make_unique<storage::Database>(std::move(*opened));
    // Entries refer to this session, so it must exist before the first capture. Its project path
    // '/p' is not where the tests work: the request names the repository's own path as the
    // workspace.
    auto inserted = db_->with_connection([](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(
          storage::execute_sql_with_params(c,
                                           "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES "
                                           "('s', 'n', '/p', 'idle', '2024-01-01')"),
          "seed: "));
      return {};
    });
    EXPECT_TRUE(inserted.has_value());
  }

  Result<TurnChangelogCapture, std::string> capture(const std::string& prompt, std::vector<std::string> tools = {}) {
    return capture_turn_changelog(*db_,
                                  {.session_id = "s",
                                   .workspace = repo_.path(),
                                   .tools_used = std::move(tools),
                                   .user_prompt = prompt,
                                   .assistant_summary = "done",
                                   .session_mode = "normal"},
                                  clock_);
  }

  std::vector<store::ChangelogEntryRow> entries() {
    auto listed = store::list_changelog_entries(*db_, "s");
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<store::ChangelogEntryRow>{});
  }

  // Picks the newest capture by created_at. A test that stores several must advance the clock
  // between them, or the choice among equal times is open. The column name is joined into the SQL
  // because SQLite parameters can stand for values but not for names.
  std::string capture_column(const std::string& column) {
    auto value = db_->with_connection([&](storage::Connection& c) {
      return storage::with_context(
          storage::query_one_value(c, "SELECT " + column + " FROM changelog_captures ORDER BY created_at DESC LIMIT 1",
                                   &storage::Row::text),
          "read: ");
    });
    return value.value_or("<none>");
  }

  // Reads by entry id, so unlike capture_column it does not depend on the clock having moved.
  std::string entry_column(const std::string& id, const std::string& column) {
    auto value = db_->with_connection([&](storage::Connection& c) {
      return storage::with_context(
          storage::query_one_value(c, "SELECT " + column + " FROM changelog_entries WHERE id = ?1",
                                   &storage::Row::text, id),
          "read: ");
    });
    return value.value_or("<none>");
  }

  // Members are destroyed in reverse order, so the database is closed before the directory object
  // that holds its file goes away.
  testing::ScopedTempDir dir_;
  std::unique_ptr<storage::Database> db_;
  GitRepo repo_;
  // This start is 2027-01-15T08:00:00 UTC, and the clock stands still until a test advances it.
  time::ManualClock clock_{time::from_unix_seconds(1'800'000'000)};
};

// A repeated prompt that changed nothing folds into the previous entry
// within five minutes (measured on the injected clock), and not after.
TEST_F(ChangelogCapture, RepeatedPromptFoldsWithinFiveMinutes) {
  repo_.commit_file("a.txt", "a\n");
  auto first = capture("what does this do? token=sk-abcdefghijklmnopqrstuvwxyz123456");
  ASSERT_THAT(first, IsOk());
  EXPECT_FALSE(first->capture_id.empty());

  clock_.advance(std::chrono::seconds(200));
  // Differs only in the secret, which redaction replaces.
  auto folded = capture("what does this do? token=sk-zyxwvutsrqponmlkjihgfedcba654321");
  ASSERT_THAT(folded, IsOk());
  // A fold is recognised by the empty capture id; the entry handed back is the earlier one with
  // its count raised.
  EXPECT_TRUE(folded->capture_id.empty());
  EXPECT_EQ(folded->entry.id, first->entry.id);
  EXPECT_EQ(folded->entry.repeat_count, 2);
  // The fold also moves the entry's time: 08:00:00 plus 200 seconds is 08:03:20.
  EXPECT_EQ(folded->entry.timestamp, "2027-01-15T08:03:20+00:00");
  EXPECT_EQ(entries().size(), 1u);

  // The folded entry now carries the time of the fold, and 400 seconds after that is beyond the
  // window of 300.
  clock_.advance(std::chrono::seconds(400));
  auto later = capture("what does this do? token=sk-zyxwvutsrqponmlkjihgfedcba654321");
  ASSERT_THAT(later, IsOk());
  EXPECT_FALSE(later->capture_id.empty());
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_EQ(later->entry.description,
            "Investigated or planned in response to the request; no files were changed this turn.");
}

// The entry and its private capture are stored together; the stored prompt
// is redacted; the next turn compares against the recorded snapshot while
// the branch is unchanged, and against HEAD's tree (its id) after a branch
// switch.
TEST_F(ChangelogCapture, EvidenceAndSnapshotBase) {
  repo_.commit_file("a.txt", "a\n");
  // This file is not committed or even added, yet the turn reports it as added with two lines.
  repo_.write("b.txt", "b\nc\n");
  auto first = capture("add b password=hunter22", {"Write: b.txt"});
  ASSERT_THAT(first, IsOk());
  // The returned id is two UUIDs joined by a dot, so it has to be split before either half is
  // used.
  const auto dot = first->capture_id.find('.');
  ASSERT_NE(dot, std::string::npos);
  EXPECT_TRUE(ids::is_lowercase_uuid(first->capture_id.substr(0, dot)));
  EXPECT_TRUE(ids::is_lowercase_uuid(first->capture_id.substr(dot + 1)));
  EXPECT_EQ(first->entry.files_changed, std::vector<std::string>{"b.txt"});
  EXPECT_EQ(first->entry.lines_added, 2);
  EXPECT_EQ(first->entry.branch, "main");
  EXPECT_EQ(first->entry.turn_index, 0);
  EXPECT_EQ(first->entry.file_stats, (std::vector<git::TurnFileStat>{{"b.txt", "A", 2, 0}}));
  EXPECT_EQ(first->entry.headline, "Add b.txt");
  // The signs are a bullet and a true minus, U+2212; a plain hyphen would not match.
  EXPECT_EQ(first->entry.technical_details, "\u2022 b.txt (+2 \u22120)");
  EXPECT_EQ(capture_column("state"), "pending");
  EXPECT_EQ(capture_column("implementation_evidence"),
            "Immutable snapshot verified: true\nChanged file count: 1\nChanged file: b.txt\nLines added: 2\nLines "
            "removed: 0\nTests added: 0");
  EXPECT_THAT(capture_column("user_prompt"), ::testing::Not(::testing::HasSubstr("hunter22")));

  repo_.write("c.txt", "c\n");
  // b.txt is still uncommitted, but the first turn's snapshot already holds it, so c.txt is the
  // one difference. Compared with HEAD, both would be listed.
  auto second = capture("add c", {"Write: c.txt"});
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->entry.files_changed, std::vector<std::string>{"c.txt"});
  EXPECT_EQ(entry_column(second->entry.id, "base_tree"), entry_column(first->entry.id, "snapshot_tree"));
  EXPECT_EQ(second->entry.turn_index, 1);

  // Creating a branch this way keeps the uncommitted files. The last snapshot was recorded on
  // main, so the base falls back to HEAD's tree and b.txt and c.txt both count as changed again.
  repo_.git("checkout -q -b other");
  auto third = capture("after switch");
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(entry_column(third->entry.id, "base_tree"), repo_.git_output("rev-parse HEAD^{tree}").substr(0, 40));
  EXPECT_EQ(third->entry.files_changed, (std::vector<std::string>{"b.txt", "c.txt"}));
}

// A commit is the turn's only when the turn mentions it, nothing is left
// uncommitted and an edited path is among the committed files.
TEST_F(ChangelogCapture, AttributableCommit) {
  repo_.commit_file("a.txt", "a\n", "seed");
  repo_.commit_file("src/b.txt", "b\n", "add b");
  // The turn mentions a commit and nothing is left uncommitted, but the last commit holds
  // src/b.txt and not other.txt, so no commit is credited.
  auto unrelated = capture("commit it", {"Edit: other.txt", "Bash: git commit -m x"});
  ASSERT_THAT(unrelated, IsOk());
  EXPECT_TRUE(unrelated->entry.commit_hash.empty());
  // Without this step both captures would have the same created_at, and capture_column could read
  // the wrong one below.
  clock_.advance(std::chrono::seconds(1));

  // The tool reports an absolute path, which still matches because it ends in the committed path
  // src/b.txt.
  auto attributed = capture("commit b", {"Edit: /work/repo/src/b.txt", "Bash: git commit -m 'add b'"});
  ASSERT_THAT(attributed, IsOk());
  EXPECT_FALSE(attributed->entry.commit_hash.empty());
  EXPECT_EQ(attributed->entry.headline, "Update commit " + attributed->entry.commit_hash);
  EXPECT_EQ(attributed->entry.category, "git");
  EXPECT_EQ(capture_column("attributable_commit_subject"), "add b");
}

// A credential a tool printed reaches neither the stored tool list nor the
// evidence or the entry.
TEST_F(ChangelogCapture, ToolTextsAreRedactedBeforeTheyAreStored) {
  repo_.commit_file("a.txt", "a\n");
  auto captured = capture("look", {"Bash: curl -H 'Authorization: Bearer sk-abcdefghijklmnop' x"});
  ASSERT_THAT(captured, IsOk());
  EXPECT_THAT(capture_column("tools_used"), ::testing::Not(::testing::HasSubstr("sk-abcdefghijklmnop")));
  // Checking for the marker as well makes sure the text was kept and redacted, not simply dropped.
  EXPECT_THAT(capture_column("tools_used"), ::testing::HasSubstr("Bearer [REDACTED]"));
}

// The digest has folded turn 1; after the newest entry is deleted, the next
// turn still gets an index the digest has not covered.
TEST_F(ChangelogCapture, TheNextTurnComesAfterTheDigestsLastTurn) {
  repo_.commit_file("a.txt", "a\n");
  ASSERT_THAT(capture("one"), IsOk());
  clock_.advance(std::chrono::seconds(1));
  auto second = capture("two");
  ASSERT_THAT(second, IsOk());
  ASSERT_THAT(changelog::upsert_session_digest(*db_, "s", "digest", "2027-01-01T00:00:00+00:00", 1), IsOk());
  // Turn 0 is the one entry left, so counting from entries alone would give 0 + 1 = 1, a turn the
  // digest already covers. Its last turn 1 raises the next index to 2.
  ASSERT_THAT(store::delete_changelog_entry_row(*db_, second->entry.id), IsOk());
  clock_.advance(std::chrono::seconds(1));
  auto third = capture("three");
  ASSERT_THAT(third, IsOk());
  EXPECT_EQ(third->entry.turn_index, 2);
}

TEST_F(ChangelogCapture, TheSettingsDecideWhetherATurnIsCaptured) {
  repo_.commit_file("a.txt", "a\n");
  const auto settings = dir_.path() / "settings.json";
  testing::write_text_file(settings, R"({"changelogEnabled": false})");
  TurnChangelogRequest request{.session_id = "s",
                               .workspace = repo_.path(),
                               .tools_used = {},
                               .user_prompt = "x",
                               .assistant_summary = "",
                               .session_mode = ""};
  // A disabled changelog is reported as an error and leaves no entry. The same request works
  // further down once the file has changed, so the settings are read at each call.
  EXPECT_THAT(run_changelog_capture(*db_, request, settings, clock_), HasError("Changelog is disabled"));
  EXPECT_TRUE(entries().empty());
  testing::write_text_file(settings, R"({"changelogEnabled": true, "changelogIncludeCodeContext": true})");
  // The file must differ from the commit, since the diff in the evidence needs a change to show.
  repo_.write("a.txt", "b\n");
  auto captured = run_changelog_capture(*db_, request, settings, clock_);
  ASSERT_THAT(captured, IsOk());
  EXPECT_THAT(capture_column("implementation_evidence"), ::testing::HasSubstr("Verified diff:"));
}

// The tool name is matched without regard to case or outer spaces, and the path is trimmed: "
// WRITE : b" gives "b". A reading tool, a missing colon or an empty path gives no value.
TEST(ChangedPathFromToolSummary, Table) {
  const struct {
    std::string_view summary;
    std::optional<std::string> path;
  } cases[] = {
      {"Edit: src/a.rs", "src/a.rs"}, {"apply_patch:  x/y ", "x/y"}, {"Read: src/a.rs", std::nullopt},
      {"Edit: ", std::nullopt},       {"Edit src/a.rs", std::nullopt}, {" WRITE : b", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(changed_path_from_tool_summary(c.summary), c.path);
  }
}

}  // namespace
}  // namespace qz::changelog

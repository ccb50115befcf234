/*
 * Exercises the changelog tables in a SQLite database: plain entries, and captures that tie an
 * entry to the evidence for its later summary. A capture is stored with its entry as pending at
 * version 0, claimed by nonce into summarizing at version 1, then completed with that version,
 * which rewrites the entry and leaves version 2. The second fixture extends the first: one seeds
 * the sessions that entries refer to, the other adds two entries with a capture each. Raw SQL sets
 * up damaged or unusual rows and reads columns back.
 */
#include "changelog/store/changelog_captures.hpp"
#include "changelog/store/changelog_entries.hpp"
#include "support/records_file.hpp"

namespace qz::changelog {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// Both sessions are created first because an entry has a foreign key to its session and could not
// be inserted without it.
struct ChangelogFile : RecordsFile {
  ChangelogFile() {
    session("s");
    session("other");
  }
  // ASSERT_THAT returns from this helper alone, so after a failed insert the calling test still
  // runs on. The snapshot and branch are written by a second statement, and an empty snapshot
  // leaves both columns as the insert set them.
  void entry(std::string_view id, int turn, std::string_view timestamp, std::string_view snapshot = "") {
    const std::string headline = "headline " + std::string(id);
    store::NewChangelogEntry e{id, "s", timestamp, headline, "d", "feature", "[]", turn, "", ""};
    ASSERT_THAT(store::insert_changelog_entry(db, e), IsOk());
    if (!snapshot.empty()) {
      sql("UPDATE changelog_entries SET snapshot_tree = '" + std::string(snapshot) + "', branch = 'main' WHERE id = '" +
          std::string(id) + "'");
    }
  }
};

// An error becomes an empty list here, so a failed query shows up as missing ids and not with its
// own message.
std::vector<std::string> entry_ids(const Result<std::vector<store::ChangelogEntryRow>>& entries) {
  std::vector<std::string> ids;
  if (entries.has_value()) {
    for (const auto& e : *entries) ids.push_back(e.id);
  }
  return ids;
}

TEST(ChangelogEntries, OrderTurnContextAndHeadlines) {
  ChangelogFile file;
  auto empty = store::load_changelog_turn_context(file.db, "s");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->next_turn_index, 0);
  EXPECT_FALSE(empty->snapshot_base.has_value());
  file.entry("a", 0, "t1", "tree-a");
  file.entry("b", 1, "t1");
  file.entry("c", 1, "t2");
  // Turn comes first, newest on top, and the timestamp breaks ties: b and c share turn 1, so c at
  // t2 precedes b at t1, and a from turn 0 is last.
  EXPECT_THAT(entry_ids(store::list_changelog_entries(file.db, "s")), ElementsAre("c", "b", "a"));
  auto context = store::load_changelog_turn_context(file.db, "s");
  ASSERT_THAT(context, IsOk());
  // The next index is the highest turn plus one, 1 + 1 = 2. The base still comes from a, because
  // the newer b and c carry no snapshot and are passed over.
  EXPECT_EQ(context->next_turn_index, 2);
  EXPECT_EQ(context->snapshot_base, (store::ChangelogSnapshotBase{"tree-a", "main"}));
  // The limit trims the headlines but not the total, which counts the whole session: two headlines
  // out of three entries.
  auto headlines = store::list_recent_changelog_headlines(file.db, "s", 2);
  ASSERT_THAT(headlines, IsOk());
  EXPECT_THAT(headlines->headlines, ElementsAre("headline c", "headline b"));
  EXPECT_EQ(headlines->total, 3);
  // SQLite reads a negative LIMIT as no limit, so handing -1 straight to the query would return
  // all three headlines instead of none.
  auto none = store::list_recent_changelog_headlines(file.db, "s", -1);
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->headlines.empty());
  EXPECT_EQ(none->total, 3);
}

// Later columns fall back instead of hiding the entry; the first eight do not.
TEST(ChangelogEntries, TolerantColumnsAndRequiredOnes) {
  ChangelogFile file;
  file.entry("a", 0, "t");
  // SQLite stores these mismatched values without complaint, so the reader has to cope with them.
  // 4294967296 is 2^32, too large for a 32-bit count, and falls back like the text does. The
  // readable tests_added keeps its 2 beside the broken columns.
  file.sql(
      "UPDATE changelog_entries SET lines_added = 'many', lines_removed = 4294967296, file_stats = X'07', "
      "repeat_count = 'x', tests_added = 2");
  auto entry = store::get_changelog_entry_row(file.db, "a", "s");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->lines_added, 0);
  EXPECT_EQ(entry->lines_removed, 0);
  EXPECT_EQ(entry->tests_added, 2);
  EXPECT_EQ(entry->file_stats, "[]");
  // The fallback for the repeat count is 1 and not 0, the same value a newly stored entry has.
  EXPECT_EQ(entry->repeat_count, 1);
  // The entry exists, but under "s". The session is part of the lookup, so asking through another
  // one gives the same result as an unknown id.
  EXPECT_THAT(store::get_changelog_entry_row(file.db, "a", "other"),
              HasError(db_error("Load changelog entry failed: Query returned no rows")));
  // The headline is among the required columns, so one unreadable row turns the whole list into an
  // error instead of being left out of it.
  file.sql("UPDATE changelog_entries SET headline = X'00'");
  EXPECT_THAT(store::list_changelog_entries(file.db, "s"),
              HasError(db_error("Row error: Invalid column type Blob at index: 3, name: headline")));
}

TEST(ChangelogEntries, RepeatBumpAndDeletion) {
  ChangelogFile file;
  file.entry("a", 0, "t1");
  // A bump raises the count from its starting 1 to 2 and moves the entry to the new time; the
  // returned row already shows both.
  auto bumped = store::bump_changelog_repeat(file.db, "a", "s", "t9");
  ASSERT_THAT(bumped, IsOk());
  EXPECT_EQ(bumped->repeat_count, 2);
  EXPECT_EQ(bumped->timestamp, "t9");
  // The bump also checks the session, so an id that exists elsewhere is reported as not found.
  EXPECT_THAT(store::bump_changelog_repeat(file.db, "a", "other", "t10"),
              HasError(db_error("Changelog entry a was not found for session other")));
  // Gives the entry a dependent capture, so that the deletion below can show the capture going
  // with it.
  file.sql(
      "INSERT INTO changelog_captures (id, nonce, entry_id, session_id, implementation_evidence, user_prompt, "
      "assistant_summary, session_mode, created_at) VALUES ('cap', 'n', 'a', 's', 'e', 'p', 'sum', 'm', 't')");
  ASSERT_THAT(store::delete_changelog_entry_row(file.db, "a"), IsOk());
  // Deleting an entry that is already gone succeeds, so a caller may repeat the call.
  ASSERT_THAT(store::delete_changelog_entry_row(file.db, "a"), IsOk());
  EXPECT_TRUE(file.rows("SELECT id FROM changelog_captures").empty());
}

// Both entries have turn 0 and time t1, so the captures' own created_at is what sets them apart in
// time. The INSERT leaves out state and version, which therefore start at the column defaults,
// pending and 0.
struct CaptureFile : ChangelogFile {
  CaptureFile() {
    entry("e1", 0, "t1");
    entry("e2", 0, "t1");
    sql("INSERT INTO changelog_captures (id, nonce, entry_id, session_id, implementation_evidence, user_prompt, "
        "assistant_summary, session_mode, has_verified_changes, created_at) VALUES "
        "('cap', 'nonce', 'e1', 's', 'evidence', 'prompt', 'summary', 'code', 1, '2024-01-01'), "
        "('cap2', 'nonce', 'e2', 's', 'evidence', 'later prompt', 'summary', 'code', 0, '2024-01-02')");
  }
  // Everything but the version is fixed, so a refused completion in these tests comes down to the
  // version or the state of the capture.
  ChangelogSummaryCompletion completion(std::int64_t version) {
    return {"cap", "s", version, "e1", "New headline", "New description", "fix", "tech", "tools"};
  }
};

// A capture is claimed once and completed once, by the holder of the nonce
// and then of the claim's version.
TEST(ChangelogCaptures, ClaimAndCompleteAreCompareAndSet) {
  CaptureFile file;
  constexpr const char* kConsumed = "Invalid or already-consumed changelog capture";
  // A wrong nonce and a wrong session give the same message as a used-up capture, and neither
  // attempt alters the row: it stays pending at version 0.
  EXPECT_THAT(claim_changelog_summary(file.db, "cap", "wrong", "s"), HasError(db_error(kConsumed)));
  EXPECT_THAT(claim_changelog_summary(file.db, "cap", "nonce", "other"), HasError(db_error(kConsumed)));
  EXPECT_THAT(file.rows("SELECT state, version FROM changelog_captures WHERE id = 'cap'"), ElementsAre("pending|0"));
  // Version 0 equals the stored version, yet the completion is refused because nobody has claimed
  // the capture. The state has to match as well as the version.
  EXPECT_THAT(complete_changelog_summary(file.db, file.completion(0)),
              HasError(db_error("Stale or already-completed changelog summary")));

  auto claimed = claim_changelog_summary(file.db, "cap", "nonce", "s");
  ASSERT_THAT(claimed, IsOk());
  // The claim moves the version from 0 to 1, and this is the number the holder must present to
  // complete.
  EXPECT_EQ(claimed->version, 1);
  EXPECT_TRUE(claimed->has_verified_changes);
  EXPECT_EQ(claimed->entry.headline, "headline e1");
  // The nonce is right, but the capture is no longer pending, so a second claimer gets nothing.
  EXPECT_THAT(claim_changelog_summary(file.db, "cap", "nonce", "s"), HasError(db_error(kConsumed)));

  ASSERT_THAT(complete_changelog_summary(file.db, file.completion(1)), IsOk());
  EXPECT_THAT(file.rows("SELECT state, version FROM changelog_captures WHERE id = 'cap'"), ElementsAre("complete|2"));
  // Completion replaces the five text fields of the entry and leaves its repeat count alone.
  EXPECT_THAT(file.rows("SELECT headline, description, category, technical_details, tools_summary, repeat_count "
                        "FROM changelog_entries WHERE id = 'e1'"),
              ElementsAre("New headline|New description|fix|tech|tools|1"));
  // The stored version is now 2, so replaying the same completion with version 1 is stale and
  // cannot overwrite the entry again.
  EXPECT_THAT(complete_changelog_summary(file.db, file.completion(1)),
              HasError(db_error("Stale or already-completed changelog summary")));

  // This variant of the read works on a connection the caller already holds, so the caller adds
  // the error context. Both entries share a turn, and cap2 wins by its later created_at.
  auto latest = file.db.with_connection(
      [](storage::Connection& c) { return storage::with_context(read_latest_changelog_capture(c, "s"), "latest: "); });
  ASSERT_THAT(latest, IsOk());
  ASSERT_TRUE(latest->has_value());
  EXPECT_EQ((*latest)->entry_id, "e2");
}


// The request's row and the completion commit together; a stale completion
// is undone alone and the row stays.
TEST(ChangelogCaptures, ALoggedCompletionKeepsItsRowWhenTheCompletionIsStale) {
  CaptureFile file;
  ASSERT_THAT(claim_changelog_summary(file.db, "cap", "nonce", "s"), IsOk());
  // The two log rows differ in nothing but their id, which is how the final query tells them
  // apart.
  const auto row = [](std::string_view id) {
    return storage::ApiLogRecord{.id = id,
                                 .timestamp = "2024-05-01T10:00:00+00:00",
                                 .provider = "openai",
                                 .model = "m",
                                 .correlation_id = "s",
                                 .correlation_kind = "session",
                                 .feature = "unknown",
                                 .pricing_source = std::nullopt,
                                 .outcome = "ok",
                                 .billing = "api_key",
                                 .latency_ms = std::nullopt,
                                 .http_status = std::nullopt,
                                 .request_id = std::nullopt,
                                 .error_message = std::nullopt};
  };
  // The claim set version 1, so 5 cannot match. The log row is kept, while the capture stays in
  // summarizing at version 1, which leaves the real holder free to complete it below.
  auto stale = complete_changelog_summary_logged(file.db, row("log1"), file.completion(5));
  EXPECT_THAT(stale.log, IsOk());
  EXPECT_THAT(stale.completion, HasError(db_error("Stale or already-completed changelog summary")));
  EXPECT_THAT(file.rows("SELECT state, version FROM changelog_captures WHERE id = 'cap'"),
              ElementsAre("summarizing|1"));

  auto done = complete_changelog_summary_logged(file.db, row("log2"), file.completion(1));
  EXPECT_THAT(done.log, IsOk());
  EXPECT_THAT(done.completion, IsOk());
  EXPECT_THAT(file.rows("SELECT state, version FROM changelog_captures WHERE id = 'cap'"), ElementsAre("complete|2"));
  EXPECT_THAT(file.rows("SELECT headline FROM changelog_entries WHERE id = 'e1'"), ElementsAre("New headline"));
  EXPECT_THAT(file.rows("SELECT id FROM api_logs ORDER BY id"), ElementsAre("log1", "log2"));
}

// The three counts are 7, 2 and 1, all different, so values swapped between those columns would be
// noticed by the round-trip test.
ChangelogCaptureInput capture(std::string_view capture_id, std::string_view entry_id, std::int32_t turn,
                              std::string_view timestamp, std::string_view session = "s") {
  return {.capture_id = capture_id, .nonce = "nonce", .entry_id = entry_id, .session_id = session,
          .timestamp = timestamp, .headline = "Provisional", .description = "What changed", .category = "bugfix",
          .files_changed = R"(["a.cpp"])", .turn_index = turn, .technical_details = "- detail",
          .tools_summary = "Edit x1", .lines_added = 7, .lines_removed = 2, .tests_added = 1, .commit_hash = "abc",
          .branch = "main", .snapshot_tree = "tree", .file_stats = R"([{"path":"a.cpp"}])", .base_tree = "base",
          .implementation_evidence = "evidence", .user_prompt = "fix it", .assistant_summary = "fixed",
          .tools_used = R"(["Edit"])", .session_mode = "code", .has_verified_changes = true,
          .attributable_commit_subject = std::nullopt};
}

// What a capture stores comes back unchanged, through the entry it returns,
// the latest-capture read and the summarizer's claim.
TEST(ChangelogCaptures, CaptureRoundTrips) {
  ChangelogFile file;
  auto entry = insert_changelog_capture(file.db, capture("cap", "e1", 3, "2024-05-01T10:00:00.123+00:00"));
  ASSERT_THAT(entry, IsOk());
  // The repeat count is the one expected value that is not in the input: a new entry starts at 1.
  const store::ChangelogEntryRow expected{.id = "e1",
                                          .session_id = "s",
                                          .timestamp = "2024-05-01T10:00:00.123+00:00",
                                          .headline = "Provisional",
                                          .description = "What changed",
                                          .category = "bugfix",
                                          .files_changed = R"(["a.cpp"])",
                                          .turn_index = 3,
                                          .technical_details = "- detail",
                                          .tools_summary = "Edit x1",
                                          .lines_added = 7,
                                          .lines_removed = 2,
                                          .tests_added = 1,
                                          .commit_hash = "abc",
                                          .branch = "main",
                                          .snapshot_tree = "tree",
                                          .file_stats = R"([{"path":"a.cpp"}])",
                                          .base_tree = "base",
                                          .repeat_count = 1};
  EXPECT_EQ(*entry, expected);
  // The capture's created_at repeats the input timestamp with its fraction intact, and a missing
  // commit subject is stored as NULL, not as empty text.
  EXPECT_THAT(file.rows("SELECT state, version, created_at, attributable_commit_subject FROM changelog_captures"),
              ElementsAre("pending|0|2024-05-01T10:00:00.123+00:00|NULL"));
  EXPECT_THAT(load_latest_changelog_capture(file.db, "s"),
              HasValue(std::optional<LatestChangelogCapture>(
                  {.entry_id = "e1", .user_prompt = "fix it", .has_verified_changes = true,
                   .created_at = "2024-05-01T10:00:00.123+00:00"})));

  // The second capture reverses the two optional facts of the first: it has a commit subject and
  // no verified changes. Together they cover both values of each.
  auto with_subject = capture("cap2", "e2", 4, "2024-05-01T11:00:00+00:00");
  with_subject.attributable_commit_subject = "Fix the thing";
  with_subject.has_verified_changes = false;
  ASSERT_THAT(insert_changelog_capture(file.db, with_subject), IsOk());
  // The claim returns the evidence and tool list, which the entry row does not carry, along with
  // the entry itself.
  auto claimed = claim_changelog_summary(file.db, "cap2", "nonce", "s");
  ASSERT_THAT(claimed, IsOk());
  EXPECT_EQ(claimed->attributable_commit_subject, "Fix the thing");
  EXPECT_FALSE(claimed->has_verified_changes);
  EXPECT_EQ(claimed->implementation_evidence, "evidence");
  EXPECT_EQ(claimed->tools_used, R"(["Edit"])");
  EXPECT_EQ(claimed->entry.turn_index, 4);
}

// Both rows or neither.
TEST(ChangelogCaptures, AFailedCaptureStoresNothing) {
  ChangelogFile file;
  ASSERT_THAT(insert_changelog_capture(file.db, capture("cap", "e1", 0, "t1")), IsOk());
  struct Case {
    ChangelogCaptureInput input;
    const char* error_start;
  };
  // The message shows which of the two inserts failed, the entry's coming first. Case one reuses
  // entry id e1. Case two has a free entry id but reuses capture id cap, so the entry is already
  // written when the second insert fails. Case three names a session that does not exist.
  const Case cases[] = {
      {capture("cap-new", "e1", 1, "t2"), "Insert captured changelog entry failed: UNIQUE"},
      {capture("cap", "e2", 1, "t2"), "Insert private changelog capture failed: UNIQUE"},
      {capture("cap-new", "e2", 1, "t2", "no-such-session"), "Insert captured changelog entry failed: FOREIGN KEY"},
  };
  for (const Case& c : cases) {
    auto result = insert_changelog_capture(file.db, c.input);
    ASSERT_FALSE(result.has_value());
    // The comparison stops after the kind of constraint, because SQLite continues the message with
    // further detail.
    EXPECT_THAT(result.error().display(), ::testing::StartsWith(std::string("Database error: ") + c.error_start));
  }
  EXPECT_THAT(file.rows("SELECT id FROM changelog_entries"), ElementsAre("e1"));
  EXPECT_THAT(file.rows("SELECT id FROM changelog_captures"), ElementsAre("cap"));
  // The entry of the failed second case was rolled back, so its id is free.
  EXPECT_THAT(insert_changelog_capture(file.db, capture("cap2", "e2", 1, "t2")), IsOk());
}

TEST(ChangelogCaptures, LatestCaptureIsTheHighestTurnThenTheLatestTime) {
  ChangelogFile file;
  EXPECT_THAT(load_latest_changelog_capture(file.db, "s"), HasValue(std::nullopt));
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c1", "e1", 1, "2024-01-01")), IsOk());
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c2", "e2", 1, "2024-01-02")), IsOk());
  // c0 has the latest date but turn 0, so it loses to both captures of turn 1. Between those,
  // 2024-01-02 beats 2024-01-01, which makes e2 the answer.
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c0", "e0", 0, "2024-01-09")), IsOk());
  auto latest = load_latest_changelog_capture(file.db, "s");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->entry_id, "e2");
  // A capture whose entry belongs to another session is never the answer.
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c9", "e9", 9, "2024-01-10", "other")), IsOk());
  // Now the capture says "s" while its entry still says "other". With turn 9 it would come first
  // if the capture's own session were enough.
  file.sql("UPDATE changelog_captures SET session_id = 's' WHERE id = 'c9'");
  latest = load_latest_changelog_capture(file.db, "s");
  ASSERT_TRUE(latest.has_value() && latest->has_value());
  EXPECT_EQ((*latest)->entry_id, "e2");
}

TEST(ChangelogEntries, ProjectListIsExactPathNewestFirstWithSessionNames) {
  ChangelogFile file;
  // A path without entries is an ordinary empty list, not an error.
  EXPECT_THAT(store::list_project_changelog_entries(file.db, "/empty"),
              HasValue(std::vector<store::ProjectChangelogEntry>{}));
  // These paths differ from "/p" by a trailing slash and by letter case. Their April entries are
  // the newest, so a looser match would put them at the top.
  file.sql(
      "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES "
      "('trail', 'Trailing', '/p/', 'closed', '2024'), ('case', 'Upper', '/P', 'closed', '2024')");
  file.sql("UPDATE sessions SET name = 'Other one' WHERE id = 'other'");
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c1", "old", 0, "2024-01-01", "s")), IsOk());
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c2", "new", 0, "2024-03-01", "other")), IsOk());
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c3", "mid", 1, "2024-02-01", "s")), IsOk());
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c4", "t", 0, "2024-04-01", "trail")), IsOk());
  ASSERT_THAT(insert_changelog_capture(file.db, capture("c5", "u", 0, "2024-04-01", "case")), IsOk());
  auto listed = store::list_project_changelog_entries(file.db, "/p");
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> seen;
  for (const auto& [entry, name] : *listed) seen.push_back(entry.id + "|" + name);
  // Order follows the timestamp and not the turn: "new" has turn 0 but dates from March, ahead of
  // "mid" with turn 1 from February. Entries of different sessions are mixed in one list.
  EXPECT_THAT(seen, ElementsAre("new|Other one", "mid|name", "old|name"));
  EXPECT_EQ(listed->front().first.files_changed, R"(["a.cpp"])");

  // A later column that cannot be read falls back; a required one fails the
  // whole list.
  file.sql("UPDATE changelog_entries SET file_stats = X'07', repeat_count = 'x' WHERE id = 'mid'");
  listed = store::list_project_changelog_entries(file.db, "/p");
  ASSERT_THAT(listed, IsOk());
  // Index 1 is still "mid", since the damaged columns play no part in the order.
  EXPECT_EQ((*listed)[1].first.file_stats, "[]");
  EXPECT_EQ((*listed)[1].first.repeat_count, 1);
  // The turn is a required column, so this one bad row costs the caller the two readable ones as
  // well.
  file.sql("UPDATE changelog_entries SET turn_index = 'x' WHERE id = 'old'");
  auto failed = store::list_project_changelog_entries(file.db, "/p");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().display(), ::testing::StartsWith("Database error: Row error: "));
}

}  // namespace
}  // namespace qz::changelog

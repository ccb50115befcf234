/*
 * Saves, loads, searches and expires the messages of sessions, and turns stored rows into
 * payloads. A save replaces a session's whole transcript in one step, so a refused message leaves
 * the old transcript in place. Search and expiry depend on the session row as well: its status
 * decides whether its messages are found, its closing time whether they are deleted. The tests
 * fill a records file through the save or by plain SQL, then compare what the calls return with
 * the rows left behind.
 */
#include "sessions/store/session_messages.hpp"

#include <fmt/format.h>

#include "core/time/time_text.hpp"
#include "sessions/store/session_message_payloads.hpp"
#include "support/records_file.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

StoredSessionMessage message(std::string id, std::int32_t order, std::string content = "text") {
  StoredSessionMessage m;
  m.id = std::move(id);
  // Differs from the sessions used in the tests on purpose: a save files the message under its
  // session argument and ignores this field.
  m.session_id = "ignored";
  m.role = "user";
  m.content = std::move(content);
  // The last digit of the order serves as the seconds, which keeps the text at a fixed width.
  m.timestamp = "2024-01-01T00:00:0" + std::to_string(order % 10);
  m.sort_order = order;
  return m;
}

struct TranscriptFile : RecordsFile {
  TranscriptFile() {
    session("a");
    session("b");
  }
  std::vector<std::string> stored() {
    return rows("SELECT session_id, id, content FROM session_messages ORDER BY 1, 2");
  }
};

TEST(SessionMessages, ReplaceStoresUnderTheGivenSessionAndLoadsInOrder) {
  TranscriptFile file;
  // m1 appears twice and the later entry wins, with order 3 and its new text. Loading sorts by
  // order, so m2 with 1 comes before m1 with 3.
  ASSERT_THAT(replace_session_messages(file.db, "a", {message("m1", 2), message("m2", 1), message("m1", 3, "later")}),
              IsOk());
  auto loaded = list_session_messages(file.db, "a");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 2U);
  EXPECT_EQ((*loaded)[0].id, "m2");
  EXPECT_EQ((*loaded)[1].content, "later");
  EXPECT_EQ((*loaded)[1].session_id, "a");
  // Saving an empty list clears the transcript.
  ASSERT_THAT(replace_session_messages(file.db, "a", {}), IsOk());
  EXPECT_TRUE(file.stored().empty());
}

// A save for B carrying A's message id used to move A's message into B.
TEST(SessionMessages, MessageIdOfAnotherSessionIsRefusedAndNothingChanges) {
  TranscriptFile file;
  ASSERT_THAT(replace_session_messages(file.db, "a", {message("shared", 1, "of a")}), IsOk());
  ASSERT_THAT(replace_session_messages(file.db, "b", {message("b1", 1, "old b")}), IsOk());
  // b2 is acceptable and comes first, but the refusal of the second message also undoes its insert
  // and the removal of b1.
  EXPECT_THAT(replace_session_messages(file.db, "b", {message("b2", 1), message("shared", 2, "of b")}),
              HasError(db_error("Insert message failed: message shared belongs to another session")));
  EXPECT_THAT(file.stored(), ElementsAre("a|shared|of a", "b|b1|old b"));
  // An unknown session is caught by the foreign key of the message row, and the database's text is
  // passed on.
  EXPECT_THAT(replace_session_messages(file.db, "nope", {message("x", 1)}),
              HasError(db_error("Insert message failed: FOREIGN KEY constraint failed")));
}

TEST(SessionMessages, SearchEscapesLikeAndCutsSnippets) {
  TranscriptFile file;
  file.session("open");
  // Makes this session live. Its message contains 50% too, yet the searches below do not return
  // it.
  file.sql("UPDATE sessions SET status = 'idle' WHERE id = 'open'");
  const std::string long_ascii(201, 'x');
  const std::string straddling = std::string(199, 'y') + "\u00e9z";  // é takes bytes 200 and 201
  ASSERT_THAT(replace_session_messages(
                  file.db, "a",
                  {message("pct", 1, "got 50% off"), message("five", 2, "50 of them"), message("under", 3, "a_b"),
                   message("slash", 4, "C:\\dir"), message("long", 5, long_ascii),
                   message("exact", 6, std::string(200, 'x')), message("wide", 7, straddling)}),
              IsOk());
  ASSERT_THAT(replace_session_messages(file.db, "open", {message("hidden", 1, "50% hidden")}), IsOk());
  // Reduces a search to its message ids. A failed search records a test failure and gives an empty
  // list.
  const auto hits = [&](std::string_view text, std::int32_t limit = 100) {
    std::vector<std::string> out;
    auto found = search_project_session_messages(file.db, "/p", text, limit);
    EXPECT_TRUE(found.has_value());
    if (found.has_value()) {
      for (const auto& hit : *found) out.push_back(hit.message_id);
    }
    return out;
  };
  // Unescaped, the percent sign would be a LIKE wildcard and '50 of them' would match as well.
  EXPECT_THAT(hits("50%"), ElementsAre("pct"));
  // An unescaped underscore matches any one character and would find all seven messages.
  EXPECT_THAT(hits("_"), ElementsAre("under"));
  // The backslash in the search text must be matched as itself.
  EXPECT_THAT(hits("\\"), ElementsAre("slash"));
  // LIKE ignores the case of ASCII letters.
  EXPECT_THAT(hits("GOT"), ElementsAre("pct"));
  EXPECT_EQ(hits("").size(), 7U);
  // An empty text matches each message of the closed session. A negative limit means no limit,
  // while 0 returns nothing.
  EXPECT_EQ(hits("", -1).size(), 7U);
  EXPECT_TRUE(hits("", 0).empty());
  auto all = search_project_session_messages(file.db, "/p", "x", 100);
  ASSERT_TRUE(all.has_value());
  for (const auto& hit : *all) {
    SCOPED_TRACE(hit.message_id);
    if (hit.message_id == "long") {
      // 201 bytes are cut to 200 and marked with dots; the message of exactly 200 bytes below
      // stays as it is.
      EXPECT_EQ(hit.content_snippet, std::string(200, 'x') + "...");
    }
    if (hit.message_id == "exact") {
      EXPECT_EQ(hit.content_snippet, std::string(200, 'x'));
    }
    EXPECT_EQ(hit.session_name, "name");
  }
  // A cut after byte 200 would split the two-byte é, so the snippet steps back to the 199 bytes
  // before it.
  EXPECT_EQ(message_snippet(straddling), std::string(199, 'y') + "...");
}

}  // namespace
}  // namespace qz::sessions

namespace qz::sessions {
namespace {

// A bad deliverables text loses the deliverables, never the message.
TEST(SessionMessagePayloads, DeliverablesAreReadBackOrDropped) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::vector<DeliverableRecord>> expected;
  };
  const std::vector<DeliverableRecord> one = {{"a.md", "agent"}};
  // An entry may be an object, with unknown keys ignored, or a list of path and source in that
  // order. One missing field, text after the closing bracket or a bare object drops the whole
  // list. An empty list stays distinct from an absent one.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"[]", std::vector<DeliverableRecord>{}},
      {R"([{"path":"a.md","source":"agent","extra":[1]}] )", one},
      {R"([["a.md","agent"]])", one},
      {R"([["a.md"]])", std::nullopt},
      {R"([{"path":"a.md"}])", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"({"path":"a.md","source":"agent"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(absent)"));
    StoredSessionMessage stored;
    stored.id = "m";
    stored.session_id = "s";
    stored.deliverables = c.stored;
    auto payloads = to_session_message_payloads({stored});
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(payloads[0].id, "m");
    EXPECT_EQ(payloads[0].deliverables, c.expected);
  }
  // Absent optional values are written as null rather than left out, and the comparison as text
  // also fixes the order and spelling of the keys.
  SessionMessagePayload payload;
  payload.id = "m";
  EXPECT_EQ(json::encode_text(payload),
            R"({"id":"m","role":"","content":"","timestamp":"","thinkingContent":null,"sortOrder":0,)"
            R"("multiAgentDelegations":0,"deliverables":null})");
}

// The cut-off is strict text order on +00:00 times; never-closed sessions keep theirs. The
// same rows go whether few or many sessions (a long history, whose messages went at earlier
// starts) closed before the cut-off.
TEST(SessionMessages, ExpiredMessagesGoOnlyForSessionsClosedBeforeTheCutOff) {
  for (const int swept : {0, 600}) {
    SCOPED_TRACE(swept);
    RecordsFile file;
    // Ten days before this time is 2025-03-01T10:00:00. The session old closed one second earlier
    // and loses its messages; edge closed exactly then and keeps them.
    const auto now = *time::parse_rfc3339("2025-03-11T10:00:00+00:00");
    time::ManualClock clock(now);
    file.session("old", ", closed_at", ", '2025-03-01T09:59:59+00:00'");
    file.session("edge", ", closed_at", ", '2025-03-01T10:00:00+00:00'");
    file.session("open");
    // The recursion yields row 0 before its limit is tested, so a count of 0 still adds one swept
    // session and 600 adds 600. They have no messages.
    file.sql(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
        "INSERT INTO sessions (id, name, project_path, status, created_at, closed_at) "
        "SELECT 'swept' || i, 'n', '/p', 'closed', '2024-01-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00' FROM n;",
        swept));
    file.sql(
        "UPDATE sessions SET status = 'connected' WHERE id = 'open';"
        "INSERT INTO session_messages (id, session_id, role, content, timestamp, sort_order) VALUES "
        "('m1', 'old', 'user', 'a', 't', 0), ('m2', 'old', 'user', 'b', 't', 1), ('m3', 'edge', 'user', 'c', 't', 0),"
        "('m4', 'open', 'user', 'd', 't', 0)");
    // The result counts messages, not sessions: m1 and m2 both belong to old.
    EXPECT_THAT(delete_expired_session_messages(file.db, 10, clock), HasValue(2u));
    EXPECT_THAT(file.rows("SELECT id FROM session_messages ORDER BY id"), ElementsAre("m3", "m4"));
    // Retentions reaching back before the clock's range delete nothing.
    EXPECT_THAT(delete_expired_session_messages(file.db, 100'000'000u, clock), HasValue(0u));
    // This number of days does not fit a signed 32-bit integer, so the retention must not be
    // narrowed to one on the way to the date arithmetic.
    EXPECT_THAT(delete_expired_session_messages(file.db, 4'000'000'000u, clock), HasValue(0u));
    // With no retention the cut-off is now, so m3 of edge goes too. The session open has no
    // closing time and keeps m4.
    EXPECT_THAT(delete_expired_session_messages(file.db, 0, clock), HasValue(1u));
  }
}

}  // namespace
}  // namespace qz::sessions

#include "sessions/store/session_messages.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::sessions {

namespace session_messages_detail {

constexpr std::size_t kSnippetBytes = 200;

// The update only takes a row that already belongs to this session: a
// message id is unique over the whole table, and a save must not pull
// another session's message into its own transcript.
constexpr std::string_view kUpsertMessage = R"sql(
INSERT INTO session_messages (id, session_id, role, content, timestamp, thinking_content, sort_order,
  multi_agent_delegations, deliverables)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)
ON CONFLICT(id) DO UPDATE SET
  role = excluded.role, content = excluded.content, timestamp = excluded.timestamp,
  thinking_content = excluded.thinking_content, sort_order = excluded.sort_order,
  multi_agent_delegations = excluded.multi_agent_delegations, deliverables = excluded.deliverables
WHERE session_messages.session_id = excluded.session_id
)sql";

constexpr std::string_view kSearch =
    "SELECT sm.session_id, s.name, sm.id, sm.role, sm.content, sm.timestamp FROM session_messages sm JOIN sessions s "
    "ON sm.session_id = s.id WHERE s.project_path = ?1 AND s.status = 'closed' AND sm.content LIKE ?2 ESCAPE '\\' "
    "ORDER BY sm.timestamp DESC LIMIT ?3";

Result<void> replace_locked(storage::Connection& connection, std::string_view session_id,
                            const std::vector<StoredSessionMessage>& messages) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin transaction failed: "));
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, "DELETE FROM session_messages WHERE session_id = ?1", session_id),
      "Delete old messages failed: "));
  {
    // Prepared once and rebound per message: a save rewrites the whole
    // transcript, and all inserts share the one commit.
    QZ_TRY(storage::Statement insert,
           storage::with_context(connection.prepare(kUpsertMessage), "Prepare insert failed: "));
    for (const StoredSessionMessage& message : messages) {
      QZ_TRY_VOID(storage::with_context(
          storage::bind_parameters(insert, message.id, session_id, message.role, message.content, message.timestamp,
                                   message.thinking_content, message.sort_order, message.multi_agent_delegations,
                                   message.deliverables),
          "Insert message failed: "));
      QZ_TRY(std::int64_t changed, storage::with_context(storage::execute_prepared(insert), "Insert message failed: "));
      if (changed == 0) {
        return fail(AppError::database(
            fmt::format("Insert message failed: message {} belongs to another session", message.id)));
      }
    }
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit failed: "));
  return {};
}

Result<MessageSearchResult, storage::SqlError> read_search_row(const storage::Row& row) {
  MessageSearchResult hit;
  QZ_TRY(std::string content, row.text(4));
  hit.content_snippet = message_snippet(content);
  QZ_TRY(hit.session_id, row.text(0));
  QZ_TRY(hit.session_name, row.text(1));
  QZ_TRY(hit.message_id, row.text(2));
  QZ_TRY(hit.role, row.text(3));
  QZ_TRY(hit.timestamp, row.text(5));
  return hit;
}

Result<StoredSessionMessage, storage::SqlError> read_message_row(const storage::Row& row) {
  StoredSessionMessage message;
  QZ_TRY(message.id, row.text(0));
  QZ_TRY(message.session_id, row.text(1));
  QZ_TRY(message.role, row.text(2));
  QZ_TRY(message.content, row.text(3));
  QZ_TRY(message.timestamp, row.text(4));
  QZ_TRY(message.thinking_content, row.optional_text(5));
  QZ_TRY(message.sort_order, row.int32(6));
  QZ_TRY(message.multi_agent_delegations, row.int32(7));
  QZ_TRY(message.deliverables, row.optional_text(8));
  return message;
}

}  // namespace session_messages_detail

std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  // One pass gives the same result as the three replacements in order
  // (backslashes first, so the added escapes are not doubled again).
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

std::string message_snippet(std::string_view content) {
  constexpr std::size_t kLimit = session_messages_detail::kSnippetBytes;
  if (content.size() <= kLimit) return std::string(content);
  std::size_t end = 0;
  while (end < content.size()) {
    std::size_t length = utf8_sequence_length(content, end);
    if (length == 0) length = 1;  // stored text is checked UTF-8; be safe anyway
    if (end + length > kLimit) break;
    end += length;
  }
  std::string snippet(content.substr(0, end));
  snippet += "...";
  return snippet;
}

Result<void> replace_session_messages(storage::Database& database, std::string_view session_id,
                                      const std::vector<StoredSessionMessage>& messages) {
  return database.with_connection([&](storage::Connection& connection) {
    return session_messages_detail::replace_locked(connection, session_id, messages);
  });
}

Result<std::vector<StoredSessionMessage>> list_session_messages(storage::Database& database,
                                                                std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection,
        "SELECT id, session_id, role, content, timestamp, thinking_content, sort_order, "
        "multi_agent_delegations, deliverables FROM session_messages WHERE session_id = ?1 ORDER BY "
        "sort_order ASC",
        storage::kCommonListSentences, session_messages_detail::read_message_row, session_id);
  });
}

Result<std::vector<MessageSearchResult>> search_project_session_messages(storage::Database& database,
                                                                         std::string_view project_path,
                                                                         std::string_view text, std::int32_t limit) {
  const std::string pattern = like_contains_pattern(text);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, session_messages_detail::kSearch, storage::kCommonListSentences,
                               session_messages_detail::read_search_row, project_path, pattern, limit);
  });
}

Result<std::uint32_t> delete_expired_session_messages(storage::Database& database, std::uint32_t retention_days,
                                                      const time::Clock& clock) {
  const auto now = clock.now();
  // A cut-off before the clock's earliest instant (about 1678) would
  // overflow; nothing can have closed that early, so nothing is deleted.
  using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
  const auto days_since_epoch = std::chrono::duration_cast<Days>(now.time_since_epoch()).count();
  const auto earliest_day = std::chrono::duration_cast<Days>(time::TimePoint::min().time_since_epoch()).count() + 1;
  if (static_cast<std::int64_t>(retention_days) >= days_since_epoch - earliest_day) return std::uint32_t{0};
  const auto cutoff_time = now - std::chrono::duration_cast<time::TimePoint::duration>(Days(retention_days));
  const std::string cutoff = time::rfc3339(cutoff_time, time::Fraction::kAuto, time::Offset::kNumericOffset);
  // The same rows either way, found from the side that is short. A long
  // history holds many sessions closed before the cut-off whose messages
  // went at an earlier start: with at least 512 of them the walk starts from
  // the sessions that still have messages ("held": one step in the messages'
  // index per session) and keeps those closed before the cut-off; with
  // fewer, it starts from those sessions, since the other walk would cost a
  // step for every recent session. Counting up to 512 reads the closed-at
  // index alone.
  static constexpr const char* kDeleteExpired =
      "WITH RECURSIVE many(yes) AS (SELECT count(*) >= 512 FROM (SELECT 1 FROM sessions "
      "WHERE closed_at IS NOT NULL AND closed_at < ?1 LIMIT 512)), "
      "held(id) AS (SELECT (SELECT min(session_id) FROM session_messages) WHERE (SELECT yes FROM many) "
      "UNION ALL SELECT (SELECT min(session_id) FROM session_messages WHERE session_id > held.id) FROM held "
      "WHERE held.id IS NOT NULL), "
      "expired(id) AS (SELECT id FROM (SELECT id FROM sessions WHERE closed_at IS NOT NULL AND closed_at < ?1 "
      "LIMIT (SELECT CASE WHEN yes THEN 0 ELSE -1 END FROM many)) "
      "UNION ALL SELECT s.id FROM held h CROSS JOIN sessions s ON s.id = h.id "
      "WHERE s.closed_at IS NOT NULL AND s.closed_at < ?1) "
      "DELETE FROM session_messages WHERE session_id IN (SELECT id FROM expired)";
  return database.with_connection([&](storage::Connection& connection) -> Result<std::uint32_t> {
    QZ_TRY(std::int64_t deleted,
           storage::with_context(storage::execute_sql_with_params(connection, kDeleteExpired, cutoff),
                                 "Delete expired messages failed: "));
    return static_cast<std::uint32_t>(deleted);
  });
}

}  // namespace qz::sessions

#pragma once
// Session messages: the stored transcript of a session, saved whole, loaded
// in order, and searched across a project's closed sessions. Each method
// holds the database lock for its whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

struct StoredSessionMessage {
  std::string id;
  std::string session_id;
  std::string role;
  std::string content;
  std::string timestamp;
  std::optional<std::string> thinking_content;
  std::int32_t sort_order = 0;
  std::int32_t multi_agent_delegations = 0;
  std::optional<std::string> deliverables;
  friend bool operator==(const StoredSessionMessage&, const StoredSessionMessage&) = default;
};

struct MessageSearchResult {
  std::string session_id;
  std::string session_name;
  std::string message_id;
  std::string role;
  std::string content_snippet;  // at most 200 bytes, cut on a character boundary, then "..."
  std::string timestamp;
  friend bool operator==(const MessageSearchResult&, const MessageSearchResult&) = default;
};

// Replaces the session's whole transcript in one transaction; every row is
// stored under `session_id` (the messages' own field is ignored), and of two
// messages with one id the later wins. A message id that is stored under
// another session is refused ("Insert message failed: message <id> belongs to
// another session") rather than taken over. Any failure leaves the old
// transcript as it was. "Begin transaction failed: ", "Delete old messages
// failed: ", "Prepare insert failed: ", "Insert message failed: ",
// "Commit failed: " + error.
Result<void> replace_session_messages(storage::Database& database, std::string_view session_id,
                                      const std::vector<StoredSessionMessage>& messages);

// The transcript in ascending sort order. "Prepare failed: ", "Query failed: ",
// "Row error: " + error.
Result<std::vector<StoredSessionMessage>> list_session_messages(storage::Database& database,
                                                                std::string_view session_id);

// Messages of the project's closed sessions whose content holds the text
// (ASCII case-insensitive; '%', '_' and '\' match only themselves), newest
// first, at most `limit` (negative: all). "Prepare failed: ", "Query failed: ",
// "Row error: " + error.
Result<std::vector<MessageSearchResult>> search_project_session_messages(storage::Database& database,
                                                                         std::string_view project_path,
                                                                         std::string_view text, std::int32_t limit);

// Deletes the messages of sessions closed before now minus `retention_days`
// whole days (a text comparison with RFC 3339 +00:00 times; never-closed
// sessions keep theirs); returns how many. A retention reaching back beyond
// the clock's range deletes nothing. "Delete expired messages failed: " +
// error.
Result<std::uint32_t> delete_expired_session_messages(storage::Database& database, std::uint32_t retention_days,
                                                      const time::Clock& clock = time::system_clock());

// The LIKE pattern of a search text: '\' doubled, then '%' and '_' escaped
// with '\', wrapped in '%'.
std::string like_contains_pattern(std::string_view text);
// The content cut to at most 200 bytes on a character boundary, plus "..."
// when it was cut.
std::string message_snippet(std::string_view content);

}  // namespace qz::sessions

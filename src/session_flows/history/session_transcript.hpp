#pragma once
// The stored chat transcript of a session: saved whole after every turn,
// loaded when a stored session is reopened, searched across a project's
// closed sessions, and expired after the retention period. Orchestration-
// owned sessions can be neither saved nor loaded here ("An orchestration-
// owned session cannot be persisted to history" / "... loaded from
// history"), and their search hits are dropped. Database work runs on the
// blocking pool; failures are "Database error: " + the store's detail.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "sessions/store/session_message_payloads.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// One search hit; the snippet is at most 200 bytes cut on a character
// boundary, followed by "..." when it was cut.
struct SessionSearchHit {
  std::string session_id;
  std::string session_name;
  std::string message_id;
  std::string role;
  std::string content_snippet;
  std::string timestamp;
};

// Replaces the stored transcript with `messages`, in the order given (an
// empty list clears it). A session without a row fails on its foreign key
// and nothing changes.
boost::asio::awaitable<Result<void, std::string>> save_session_messages(
    agents::AppState& state, std::string session_id, std::vector<sessions::SessionMessagePayload> messages);

// The transcript in ascending sort order; an unknown session gives [].
boost::asio::awaitable<Result<std::vector<sessions::SessionMessagePayload>, std::string>> load_session_messages(
    agents::AppState& state, std::string session_id);

// Messages of the project's closed sessions whose content holds `query`
// literally ('%', '_' and '\' match only themselves; ASCII letters in any
// case), newest first, at most 100 before owned sessions' hits are dropped.
boost::asio::awaitable<Result<std::vector<SessionSearchHit>, std::string>> search_session_messages(
    agents::AppState& state, std::string project_path, std::string query);

// Deletes the messages of sessions closed more than `retention_days` ago;
// answers how many. A retention beyond the clock's range deletes nothing.
boost::asio::awaitable<Result<std::uint32_t, std::string>> cleanup_expired_session_logs(
    agents::AppState& state, std::uint32_t retention_days, const time::Clock& clock = time::system_clock());

// The stored row of a payload: deliverables as compact JSON text only when
// there is at least one.
[[nodiscard]] sessions::StoredSessionMessage to_stored_session_message(const std::string& session_id,
                                                                      sessions::SessionMessagePayload payload);

}  // namespace qz::session_flows

template <>
struct qz::json::RecordTraits<qz::session_flows::SessionSearchHit> {
  using R = session_flows::SessionSearchHit;
  static constexpr std::string_view name = "SessionSearchHit";
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("sessionName", &R::session_name), field("messageId", &R::message_id),
      field("role", &R::role), field("contentSnippet", &R::content_snippet), field("timestamp", &R::timestamp));
};

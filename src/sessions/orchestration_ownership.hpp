#pragma once
// Whether an orchestration run owns a session, and the refusal every command
// of the generic session lifecycle gives such a session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// True when a durable managed-session binding, step attempt or review
// execution of an orchestration run names the session (read on the blocking
// pool; a blank id reads nothing), else when the orchestration's in-memory
// registry lists the trimmed id (UUIDs only) or the review event registry
// holds the id exactly as given. Failures: the durable look-up's display
// text ("Database error: ...") or the review event registry's ("Review event
// registry is unavailable"). Without a database only the registries are
// asked.
boost::asio::awaitable<Result<bool, std::string>> is_orchestration_managed_session(agents::AppState& state,
                                                                                    std::string session_id);

// The same check on the calling thread, for callers already on the blocking
// pool that check many sessions in a row (the session lists).
Result<bool, std::string> is_orchestration_managed_session_blocking(const agents::AppState& state,
                                                                    std::string_view session_id);

// "An orchestration-owned session cannot be {verb} through the generic
// session lifecycle; manage or cancel its orchestration run instead".
[[nodiscard]] std::string orchestration_owned_refusal(std::string_view verb);
// The short form the transcript and deletion commands give: "An
// orchestration-owned session cannot be {verb}".
[[nodiscard]] std::string orchestration_owned_short_refusal(std::string_view verb);

// is_orchestration_managed_session, then the refusal for a managed session.
boost::asio::awaitable<Result<void, std::string>> refuse_orchestration_managed_session(agents::AppState& state,
                                                                                       std::string session_id,
                                                                                       std::string_view verb);

// refuse_orchestration_managed_session on the calling thread (the blocking
// pool).
Result<void, std::string> refuse_orchestration_managed_session_blocking(const agents::AppState& state,
                                                                      std::string_view session_id,
                                                                      std::string_view verb);

// For a caller that reads the durable binding itself, inside a transaction
// of its own: whether it has to (a database and a non-blank id), and the
// same answers with `durable` the result of
// storage::find_managed_session_binding for that id (nothing when not read).
[[nodiscard]] bool reads_durable_orchestration_binding(const agents::AppState& state, std::string_view session_id);
Result<bool, std::string> is_orchestration_managed_session_read(const agents::AppState& state,
                                                                std::string_view session_id,
                                                                const std::optional<Result<bool>>& durable);
Result<void, std::string> refuse_orchestration_managed_session_read(const agents::AppState& state,
                                                                    std::string_view session_id,
                                                                    const std::optional<Result<bool>>& durable,
                                                                    std::string_view verb);

}  // namespace qz::sessions

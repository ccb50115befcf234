#pragma once
// The state of a live session, under the texts the sessions table stores
// and the interface receives, and the rule that says which sessions may be
// reserved as the source of a handover.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::sessions {

enum class SessionStatus { kStarting, kConnected, kIdle, kHandoverSource, kClosed };

// "starting", "connected", "idle", "handover-source", "closed".
[[nodiscard]] std::string_view session_status_text(SessionStatus status);
[[nodiscard]] std::optional<SessionStatus> parse_session_status(std::string_view text);

// Connected and idle sessions become handover sources; the others are
// refused with the message the interface shows.
Result<SessionStatus, std::string> check_handover_source_reservation(SessionStatus current);

}  // namespace qz::sessions

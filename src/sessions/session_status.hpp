#pragma once
// The state of a live session, under the texts the sessions table stores
// and the interface receives, and the rules that say which sessions may be
// reserved as the source of a handover and which may be started again.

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

// Whether a session's agent may be started again. An ordinary restart
// admits only idle sessions; the restore of a handover source after a
// failed handover admits only handover sources. The refusal is the text the
// interface shows.
Result<void, std::string> check_session_restart_status(SessionStatus current, bool handover_restore);

}  // namespace qz::sessions

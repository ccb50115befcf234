/*
 * Maps session states to their stored texts and back through one table, and answers whether a
 * state admits a handover reservation or a restart. The two checks only judge the state passed in;
 * neither changes a session, so the caller must apply the outcome while that state still holds.
 */
#include "sessions/session_status.hpp"

#include <array>
#include <utility>

namespace qz::sessions {

namespace {
// Both directions search this table. A status without an entry would be written as "closed", and
// its text would not parse.
constexpr std::array<std::pair<SessionStatus, std::string_view>, 5> kStatusTexts{{
    {SessionStatus::kStarting, "starting"},
    {SessionStatus::kConnected, "connected"},
    {SessionStatus::kIdle, "idle"},
    {SessionStatus::kHandoverSource, "handover-source"},
    {SessionStatus::kClosed, "closed"},
}};
}  // namespace

std::string_view session_status_text(SessionStatus status) {
  for (const auto& [value, text] : kStatusTexts) {
    if (value == status) return text;
  }
  return "closed";
}

// The match is exact, so "Idle" or " idle" gives nothing rather than a guess.
std::optional<SessionStatus> parse_session_status(std::string_view text) {
  for (const auto& [value, known] : kStatusTexts) {
    if (known == text) return value;
  }
  return std::nullopt;
}

Result<SessionStatus, std::string> check_handover_source_reservation(SessionStatus current) {
  switch (current) {
    case SessionStatus::kConnected:
    case SessionStatus::kIdle:
      return SessionStatus::kHandoverSource;
    case SessionStatus::kStarting:
      return fail(std::string("A starting session cannot become a handover source"));
    case SessionStatus::kHandoverSource:
      return fail(std::string("Session is already reserved as a handover source"));
    case SessionStatus::kClosed:
      // Leaves the switch so that the final refusal also covers a value outside the enumeration.
      break;
  }
  return fail(std::string("A closed session cannot become a handover source"));
}

Result<void, std::string> check_session_restart_status(SessionStatus current, bool handover_restore) {
  // Decided before the ordinary rule, because a restore turns it round: here even an idle session
  // is refused.
  if (handover_restore) {
    if (current == SessionStatus::kHandoverSource) return {};
    return fail(std::string("Only a handover-source session can be restored after handover failure"));
  }
  switch (current) {
    case SessionStatus::kIdle:
      return {};
    case SessionStatus::kStarting:
      return fail(std::string("Session is already starting"));
    case SessionStatus::kConnected:
      return fail(std::string("Session already has a connected process"));
    case SessionStatus::kHandoverSource:
      return fail(std::string("This session is reserved as a handover source and cannot be resumed normally"));
    case SessionStatus::kClosed:
      break;
  }
  return fail(std::string("A closed session cannot be resumed in place"));
}

}  // namespace qz::sessions

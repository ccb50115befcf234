/*
 * Fixes which session states may become a handover source, which may be restarted, and how states
 * are written as text. A reservation check yields the status to move to, or a refusal text. The
 * restart check takes a flag that selects an ordinary restart or a restore after a failed
 * handover, and the two modes admit different states.
 */
#include "sessions/session_status.hpp"

#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using testing::HasError;
using testing::HasValue;

TEST(HandoverSourceReservation, OnlyConnectedAndIdleSessionsBecomeSources) {
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kConnected), HasValue(SessionStatus::kHandoverSource));
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kIdle), HasValue(SessionStatus::kHandoverSource));
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kStarting),
              HasError("A starting session cannot become a handover source"));
  // Reserving twice is refused with a text of its own, so a source that is already taken can be
  // told apart from a starting or closed session.
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kHandoverSource),
              HasError("Session is already reserved as a handover source"));
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kClosed),
              HasError("A closed session cannot become a handover source"));
}

TEST(SessionRestartStatus, OrdinaryRestartAdmitsIdleAndHandoverRestoreOnlySources) {
  // Each state is tried in both modes. The table holds only the ordinary refusal, because the
  // restore mode has one refusal text for every state but kHandoverSource.
  struct Case {
    SessionStatus status;
    const char* ordinary;  // nullptr: admitted
  } cases[] = {
      {SessionStatus::kStarting, "Session is already starting"},
      {SessionStatus::kConnected, "Session already has a connected process"},
      {SessionStatus::kIdle, nullptr},
      {SessionStatus::kHandoverSource, "This session is reserved as a handover source and cannot be resumed normally"},
      {SessionStatus::kClosed, "A closed session cannot be resumed in place"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(session_status_text(c.status));
    if (c.ordinary == nullptr) {
      EXPECT_TRUE(check_session_restart_status(c.status, false).has_value());
    } else {
      EXPECT_THAT(check_session_restart_status(c.status, false), HasError(c.ordinary));
    }
    // The modes do not overlap: kIdle passes only with false and kHandoverSource only with true.
    if (c.status == SessionStatus::kHandoverSource) {
      EXPECT_TRUE(check_session_restart_status(c.status, true).has_value());
    } else {
      EXPECT_THAT(check_session_restart_status(c.status, true),
                  HasError("Only a handover-source session can be restored after handover failure"));
    }
  }
}

TEST(SessionStatusText, RoundTripsTheStoredTexts) {
  for (auto status : {SessionStatus::kStarting, SessionStatus::kConnected, SessionStatus::kIdle,
                      SessionStatus::kHandoverSource, SessionStatus::kClosed}) {
    // Parsing must undo session_status_text for all five states, or a stored status could not be
    // read back.
    EXPECT_EQ(parse_session_status(session_status_text(status)), status);
  }
  EXPECT_EQ(session_status_text(SessionStatus::kHandoverSource), "handover-source");
  // Parsing is case-sensitive, and an unknown text gives no value instead of a default state.
  EXPECT_FALSE(parse_session_status("Idle").has_value());
}

}  // namespace
}  // namespace qz::sessions

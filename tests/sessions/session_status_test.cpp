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
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kHandoverSource),
              HasError("Session is already reserved as a handover source"));
  EXPECT_THAT(check_handover_source_reservation(SessionStatus::kClosed),
              HasError("A closed session cannot become a handover source"));
}

TEST(SessionStatusText, RoundTripsTheStoredTexts) {
  for (auto status : {SessionStatus::kStarting, SessionStatus::kConnected, SessionStatus::kIdle,
                      SessionStatus::kHandoverSource, SessionStatus::kClosed}) {
    EXPECT_EQ(parse_session_status(session_status_text(status)), status);
  }
  EXPECT_EQ(session_status_text(SessionStatus::kHandoverSource), "handover-source");
  EXPECT_FALSE(parse_session_status("Idle").has_value());
}

}  // namespace
}  // namespace qz::sessions

#include <gtest/gtest.h>

#include "practice/court_portal.hpp"

namespace qz::practice {
namespace {

// A locale without a portal answers every query with the one refusal.
TEST(PlaceholderCourtPortalTest, RefusesEveryQuery) {
  const PlaceholderCourtPortal portal;
  EXPECT_EQ(portal.identity().id, "de-just");
  EXPECT_EQ(portal.identity().display_name, "Portal not configured for this locale");
  EXPECT_EQ(portal.find_case("1/2/2026").error(), "Portal not configured for this locale");
  EXPECT_EQ(portal.list_hearings("1/2/2026").error(), "Portal not configured for this locale");
}

}  // namespace
}  // namespace qz::practice

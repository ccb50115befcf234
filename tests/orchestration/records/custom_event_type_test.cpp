/*
 * Checks which event type names the validator accepts: the exact prefix custom. followed by one or
 * more non-empty, dot-separated segments of ASCII letters, digits, _ or -. Refused names split
 * into two groups, each with its own full message.
 */
#include "orchestration/records/custom_event_type.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"

namespace qz::orchestration {
namespace {

TEST(CustomEventType, OnlyWellFormedCustomNames) {
  for (std::string_view accepted : {"custom.a", "custom.A-Z.0", "custom.build_1.step-2.x9"}) {
    EXPECT_TRUE(validate_custom_event_type(accepted).has_value()) << accepted;
  }
  const std::string reserved =
      "Database error: Invalid orchestration request: eventType must use the custom.* namespace; control-plane "
      "event names are reserved";
  const std::string segments =
      "Database error: Invalid orchestration request: eventType must contain non-empty custom.* segments using only "
      "ASCII letters, digits, _ or -";
  struct Case {
    std::string_view type;
    const std::string& error;
  };
  // The prefix is matched with its dot and its case, so bare custom counts as reserved, while
  // custom. passes that step and fails on its empty segment. \xc3\xa9 is a UTF-8 letter, but not
  // an ASCII one.
  const Case cases[] = {{"custom", reserved},     {"step.status_changed", reserved}, {"Custom.a", reserved},
                        {"custom.", segments},    {"custom..a", segments},           {"custom.a.", segments},
                        {"custom.a b", segments}, {"custom.\xc3\xa9", segments}};
  for (const Case& c : cases) {
    auto checked = validate_custom_event_type(c.type);
    ASSERT_FALSE(checked.has_value()) << c.type;
    EXPECT_EQ(checked.error().display(), c.error) << c.type;
  }
}

}  // namespace
}  // namespace qz::orchestration

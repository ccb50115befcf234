/*
 * Checks which mode id acp_current_mode_id reads from a notification: a string currentModeId
 * first, then a string modeId, and no id when neither member holds a string.
 */
#include "agents/acp/acp_mode_update.hpp"

#include "core/json/value.hpp"

namespace qz::agents::acp {
namespace {

TEST(AcpModeUpdateTest, StringMembersOnly) {
  using json::Object;
  using json::Value;
  struct Case {
    const char* name;
    Value notification;
    // nullopt means that no id was found, which is a different result from an id that is empty.
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {"current mode id wins", Value(Object{{"currentModeId", "plan"}, {"modeId", "code"}}), "plan"},
      {"number falls back to modeId", Value(Object{{"currentModeId", 3}, {"modeId", "code"}}), "code"},
      {"neither a string", Value(Object{{"currentModeId", nullptr}, {"modeId", true}}), std::nullopt},
      {"empty string is a mode id", Value(Object{{"currentModeId", ""}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acp_current_mode_id(c.notification), c.mode);
  }
}

}  // namespace
}  // namespace qz::agents::acp

#include "agents/events/review_event_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/approval/private_review_policy.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

ReviewTurnContext context(std::string snapshot = "/tmp/snap") {
  return {.project_path = "/repo",
          .snapshot_path = std::move(snapshot),
          .source_sha = "s",
          .target_sha = "t",
          .merge_base_sha = "m"};
}

// One entry per trimmed session id; the event hand-over, the presence
// check and the tool policy's binding all see it until it is released.
TEST(ReviewEventRegistry, OneExclusiveTurnPerTrimmedSession) {
  auto registry = std::make_shared<ReviewEventRegistry>();
  EXPECT_THAT(registry->register_turn("  ", context()), HasError("Review session id cannot be empty"));
  auto held = registry->register_turn("  rev-1 ", context());
  ASSERT_TRUE(held.has_value()) << held.error();
  EXPECT_EQ(held->session_id(), "rev-1");
  EXPECT_THAT(registry->register_turn("rev-1", context("/tmp/other")),
              HasError("Review session rev-1 already has an exclusive backend turn"));
  EXPECT_THAT(registry->has_turn("rev-1"), HasValue(true));

  EXPECT_TRUE(registry->publish("rev-1", json::Value("first")));
  EXPECT_FALSE(registry->publish("rev-2", json::Value("elsewhere")));
  EXPECT_EQ(held->events()->try_pop(), json::Value("first"));

  auto binding = approval_server::find_review_event_binding(*registry, "rev-1");
  ASSERT_TRUE(binding.has_value() && binding->has_value());
  EXPECT_EQ((*binding)->snapshot_root, "/tmp/snap");
  EXPECT_EQ((*binding)->merge_base_revision, "m");
  auto none = approval_server::find_review_event_binding(*registry, "rev-2");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  EXPECT_THAT(release_held_review_capability(*held), HasValue(true));
  EXPECT_FALSE(held->armed());
  EXPECT_THAT(registry->has_turn("rev-1"), HasValue(false));
  EXPECT_THAT(release_held_review_capability(*held), HasValue(false));
}

// Releases are exact: another token, even one byte off, removes nothing,
// and a dropped capability whose entry was replaced leaves the new one.
TEST(ReviewEventRegistry, ReleasesAreExactByToken) {
  auto registry = std::make_shared<ReviewEventRegistry>();
  std::optional<ReviewEventCapability> first(*registry->register_turn("rev", context()));
  std::string other = first->token();
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_THAT(registry->release("rev", other), HasValue(false));
  EXPECT_THAT(registry->has_turn("rev"), HasValue(true));

  registry->remove_turn("rev");
  auto second = registry->register_turn("rev", context("/tmp/second"));
  ASSERT_TRUE(second.has_value());
  first.reset();  // armed, but its entry is gone
  auto entry = registry->find("rev");
  ASSERT_TRUE(entry.has_value() && entry->has_value());
  EXPECT_EQ((*entry)->context.snapshot_path, "/tmp/second");

  // Dropping the armed holder of the live entry removes it; a disarmed one
  // leaves it for an explicit release.
  { auto dropped = std::move(*second); }
  EXPECT_THAT(registry->has_turn("rev"), HasValue(false));
  {
    auto kept = registry->register_turn("rev", context());
    kept->disarm();
  }
  EXPECT_THAT(registry->has_turn("rev"), HasValue(true));
}

}  // namespace
}  // namespace qz::agents

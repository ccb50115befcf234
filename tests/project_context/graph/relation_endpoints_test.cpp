/*
 * Checks that relation kinds 19 and 15 sort their two ends, while kind 3 keeps the given order.
 */
#include "project_context/graph/relation_endpoints.hpp"

#include <gtest/gtest.h>

namespace qz::project_context {
namespace {

TEST(RelationEndpointsTest, SymmetricKindsSortTheirEnds) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(order_relation_endpoints(19, "b", "a"), (Pair{"a", "b"}));
  // A prefix sorts before the longer text.
  EXPECT_EQ(order_relation_endpoints(15, "ab", "a"), (Pair{"a", "ab"}));
  EXPECT_EQ(order_relation_endpoints(3, "b", "a"), (Pair{"b", "a"}));
}

}  // namespace
}  // namespace qz::project_context

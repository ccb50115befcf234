/*
 * Pins the JSON text written for approvals and invalidated attempts, and the id set read from
 * frozen nodes. Output is compared as whole strings, so a renamed key, a dropped null or a changed
 * member order fails.
 */
#include "orchestration/records/json_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

json::Array nodes_of(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value() && parsed->is_array()) << text;
  return parsed && parsed->is_array() ? *parsed->as_array() : json::Array{};
}

TEST(JsonViews, FrozenNodeIdSetKeepsIdsAsStored) {
  // Ids are neither trimmed nor required to be non-empty, and a repeated one is merged silently:
  // three nodes give two entries.
  EXPECT_THAT(frozen_node_id_set(nodes_of(R"([{"id":""},{"id":" a"},{"id":" a"}])")),
              HasValue(std::unordered_set<std::string>{"", " a"}));
  // A number, a null, a missing key and a node that is no object all get the same refusal; one
  // valid node beside them does not help.
  for (const char* nodes : {R"([{"id":"a"},{"id":7}])", R"([{"id":null}])", R"([{}])", R"(["a"])"}) {
    EXPECT_THAT(frozen_node_id_set(nodes_of(nodes)),
                HasError("Database error: Invalid orchestration request: frozen V2 node has no id"))
        << nodes;
  }
}

TEST(JsonViews, ApprovalWritesEveryKeyAndDescendantsTheirPreviousAttempt) {
  OrchestrationApproval approval;
  approval.id = "ap";
  approval.run_id = "r1";
  approval.kind = "run";
  approval.prompt = "Go?";
  approval.status = "pending";
  approval.requested_at = 5;
  // Unset fields keep their key and are written as null.
  EXPECT_EQ(json::to_string(approval_to_json(approval)),
            "{\"id\":\"ap\",\"runId\":\"r1\",\"stepId\":null,\"attempt\":null,\"snapshotSha\":null,"
            "\"bindingKey\":null,\"requestHash\":null,\"command\":null,\"cwd\":null,\"timeoutMs\":null,"
            "\"kind\":\"run\",\"prompt\":\"Go?\",\"status\":\"pending\",\"requestedAt\":5,\"decidedAt\":null,"
            "\"decidedBy\":null,\"note\":null}");
  OrchestrationStepAttempt first;
  first.node_id = "a";
  first.attempt = 1;
  OrchestrationStepAttempt fourth;
  fourth.node_id = "b";
  fourth.attempt = 4;
  // previousAttempt is the attempt minus one, not a lookup: 4 gives 3 although no third attempt is
  // passed in, and 1 gives 0.
  EXPECT_EQ(json::to_string(invalidated_descendant_entries({first, fourth})),
            "[{\"stepId\":\"a\",\"attempt\":1,\"previousAttempt\":0},"
            "{\"stepId\":\"b\",\"attempt\":4,\"previousAttempt\":3}]");
  EXPECT_EQ(json::to_string(invalidated_descendant_entries({})), "[]");
}

}  // namespace
}  // namespace qz::orchestration

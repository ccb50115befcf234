/*
 * Feeds small JSON plans to the functions that read a run's stored plan, and checks both their
 * results and the exact text of their refusals. plan_of turns each literal into a json::Value that
 * goes straight to a reader, so no database is involved. The readers differ in how strict they
 * are: some trim node ids, some compare them as written, and some accept edges whose nodes are not
 * listed.
 */
#include "orchestration/records/frozen_plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// EXPECT is used because gtest's ASSERT macros work only in functions returning void. A literal
// that does not parse therefore marks the test as failed but still hands a default value to the
// reader, which may cause a second failure.
json::Value plan_of(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(json::Value());
}

// The chain a -> b -> c, with a -> b written twice so that the tests show who collapses a repeated
// edge and who keeps it.
constexpr std::string_view kChain =
    R"({"nodes":[{"id":"a"},{"id":"b"},{"id":"c"}],"edges":[{"from":"a","to":"b"},{"from":"b","to":"c"},)"
    R"({"from":"a","to":"b"}]})";

TEST(FrozenPlanReaders, DownstreamWalksAuthoredEdges) {
  const json::Value plan = plan_of(kChain);
  // The start node is left out and b is named once despite its two incoming edges.
  // downstream_closure differs in that it includes its start: from b it gives b and c.
  EXPECT_THAT(read_downstream_nodes(plan, "a"), ::qz::testing::HasValue(std::vector<std::string>{"b", "c"}));
  EXPECT_THAT(read_downstream_nodes(plan, "c"), ::qz::testing::HasValue(std::vector<std::string>{}));
  EXPECT_THAT(downstream_closure(plan, "b"), ::qz::testing::HasValue(std::set<std::string>{"b", "c"}));
  EXPECT_THAT(read_downstream_nodes(plan, "x"),
              HasError("Database error: Invalid orchestration request: step x does not exist in the persisted plan"));
  auto maps = read_frozen_plan_edges(plan);
  ASSERT_THAT(maps, IsOk());
  EXPECT_THAT(maps->successors["a"], ElementsAre("b", "b"));  // a repeated edge is kept here
  EXPECT_THAT(maps->predecessors["c"], ElementsAre("b"));
}

TEST(FrozenPlanReaders, EdgeListLocationAndItsFaults) {
  struct Case {
    const char* plan;
    const char* error;
  };
  // In the first plan the node id is trimmed to a, but the edge keeps its spaces, so its end
  // matches no node. In the second, the empty top-level edges do not stand in for the null list
  // inside definitionSnapshot.
  const Case cases[] = {
      {R"({"nodes":[{"id":" a "},{"id":"b"}],"edges":[{"from":" a ","to":"b"}]})",
       "authored plan edge  a  -> b references an unknown node"},
      {R"({"schemaVersion":2,"nodes":[{"id":"a"}],"definitionSnapshot":{"edges":null},"edges":[]})",
       "frozen plan has no authored edge list"},
      {R"({"nodes":[{"id":"a"}],"edges":[{"to":"a"}]})", "authored edge 0.from is required"},
      {R"({"nodes":[{"id":"a"}],"edges":[{"from":"a"}]})", "authored edge 0.to is required"},
      {R"({"nodes":[{"id":"  "}],"edges":[]})", "plan.nodes[0].id is required"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(read_downstream_nodes(plan_of(c.plan), "a"),
                HasError(std::string("Database error: Invalid orchestration request: ") + c.error))
        << c.plan;
  }
  // This reader works without a nodes list and has its own wording for a missing end.
  EXPECT_THAT(read_frozen_plan_edges(plan_of(R"({"edges":[{"to":"a"}]})")),
              HasError("Database error: Invalid orchestration request: frozen plan contains an edge without from"));
  // The snapshot's edges win over the empty top-level list even without a schemaVersion, and x and
  // y are accepted although no node declares them.
  auto v2 = read_frozen_plan_edges(plan_of(R"({"definitionSnapshot":{"edges":[{"from":"x","to":"y"}]},"edges":[]})"));
  ASSERT_THAT(v2, IsOk());
  EXPECT_THAT(v2->successors["x"], ElementsAre("y"));
}

TEST(FrozenPlanReaders, NodesAreTrimmedAndDefaulted) {
  // An explicit null executor stays null, while a missing one becomes {}. A missing input also
  // becomes {}, and where input and inputs are both present, input supplies the value.
  auto nodes = read_frozen_nodes(
      plan_of(R"({"nodes":[{"id":" a ","executor":null},{"id":"b","input":{"x":1},"inputs":{"y":2}}]})"));
  ASSERT_THAT(nodes, IsOk());
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].id, "a");
  EXPECT_TRUE((*nodes)[0].executor.is_null());
  EXPECT_EQ(json::to_string((*nodes)[0].input), "{}");
  EXPECT_EQ(json::to_string((*nodes)[1].executor), "{}");
  EXPECT_EQ(json::to_string((*nodes)[1].input), "{\"x\":1}");
  // Duplicates are looked for after trimming, so a and a with a leading space collide.
  EXPECT_THAT(read_frozen_nodes(plan_of(R"({"nodes":[{"id":"a"},{"id":" a"}]})")),
              HasError("Database error: Invalid orchestration request: duplicate node id: a"));
  EXPECT_THAT(read_frozen_nodes(plan_of(R"({"nodes":[]})")),
              HasError("Database error: Invalid orchestration request: plan.nodes must contain at least one node"));
  // The lookup by id compares the stored text untrimmed: a with a trailing space is not found as
  // a.
  EXPECT_THAT(find_frozen_plan_node(plan_of(R"({"nodes":[{"id":"a "}]})"), "a"),
              HasError("Database error: Invalid orchestration request: frozen plan has no node a"));
}

TEST(FrozenPlanReaders, SchemaVersion) {
  struct Case {
    const char* plan;
    std::optional<bool> v2;  // nothing: refused
    const char* shown;
  };
  // A missing version counts as the first schema, even when the plan is an array. The number must
  // be an integer: 2.0 is refused although it equals 2, and the message repeats the value as JSON
  // text, quotes and fraction included.
  const Case cases[] = {
      {R"({"nodes":[]})", false, ""},
      {R"({"schemaVersion":1})", false, ""},
      {R"({"schemaVersion":2})", true, ""},
      {R"({"schemaVersion":"2"})", std::nullopt, "\"2\""},
      {R"({"schemaVersion":2.0})", std::nullopt, "2.0"},
      {R"({"schemaVersion":0})", std::nullopt, "0"},
      {R"([1])", false, ""},
  };
  for (const Case& c : cases) {
    OrchestrationRun run;
    run.plan = plan_of(c.plan);
    if (c.v2) {
      EXPECT_THAT(check_frozen_plan_schema(run), ::qz::testing::HasValue(*c.v2)) << c.plan;
    } else {
      EXPECT_THAT(check_frozen_plan_schema(run),
                  HasError(std::string("Database error: Invalid orchestration request: unsupported frozen "
                                       "orchestration schemaVersion ") +
                           c.shown))
          << c.plan;
    }
  }
}

TEST(FrozenPlanReaders, GateStepsAndTheWritersAGateGuards) {
  // The edges form r -> w -> g -> m, and only w has write access.
  const json::Value plan =
      plan_of(R"({"nodes":[{"id":"w","kind":"agent","workspace":{"access":"write"}},{"id":"g","kind":"review_gate"},)"
              R"({"id":"m","kind":"merge"},{"id":"r","kind":"agent","workspace":{"access":"read"}}],)"
              R"("edges":[{"from":"r","to":"w"},{"from":"w","to":"g"},{"from":"g","to":"m"}]})");
  // The id x is not in the plan; it is passed over, not refused, and a single gate among the ids
  // is enough.
  EXPECT_TRUE(any_gate_step({"x", "g"}, plan));
  EXPECT_FALSE(any_gate_step({"x", "w"}, plan));
  // r lies upstream of g too, but only reads, so it is not listed. For the merge step m the result
  // is an empty list, not an error, though w reaches it through g.
  EXPECT_THAT(frozen_writers_of_gate(plan, "g"), ::qz::testing::HasValue(std::vector<std::string>{"w"}));
  EXPECT_THAT(frozen_writers_of_gate(plan, "m"), ::qz::testing::HasValue(std::vector<std::string>{}));
  // A second writer feeding the same gate, neither upstream of the other: the gate guards neither.
  const json::Value shared =
      plan_of(R"({"nodes":[{"id":"w1","workspace":{"access":"write"}},{"id":"w2","workspace":{"access":"write"}},)"
              R"({"id":"g","kind":"command_gate"}],"edges":[{"from":"w1","to":"g"},{"from":"w2","to":"g"}]})");
  EXPECT_THAT(frozen_writers_of_gate(shared, "g"), ::qz::testing::HasValue(std::vector<std::string>{}));
}

}  // namespace
}  // namespace qz::orchestration

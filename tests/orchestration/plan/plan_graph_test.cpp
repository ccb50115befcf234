#include "orchestration/plan/plan_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orchestration/plan/plan_fixture.hpp"
#include "orchestration/records/frozen_plan.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::parse_json;

// A gate verifies a writer only when everything it is fed comes from the
// writer or from what the writer itself was built on: a node between them,
// or another writer beside it, hands the gate work that is not the writer's.
// The gate a writer may hand its private review to may also be fed by such a
// node between them, never by another writer.
TEST(PlanGraphTest, VerificationFrontierTakesOnlyTheWritersOwnWork) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edges;
    bool verifies;
    bool reviews;
  };
  const Case cases[] = {
      {"gate right after the writer", {{"w", "g"}}, true, true},
      {"gate also fed by the writer's own input", {{"a", "w"}, {"a", "g"}, {"w", "g"}}, true, true},
      {"gate behind a node the writer feeds", {{"w", "x"}, {"x", "g"}}, false, true},
      {"gate fed by the writer and a node it feeds", {{"w", "x"}, {"w", "g"}, {"x", "g"}}, false, true},
      {"gate fed by a second writer", {{"w", "g"}, {"w2", "g"}}, false, false},
  };
  const json::Value nodes = parse_json(R"({
    "w": {"id": "w", "kind": "agent_task", "workspace": {"access": "write"}},
    "w2": {"id": "w2", "kind": "agent_task", "workspace": {"access": "write"}},
    "a": {"id": "a", "kind": "agent_task", "workspace": {"access": "read_only"}},
    "x": {"id": "x", "kind": "agent_task", "workspace": {"access": "read_only"}},
    "g": {"id": "g", "kind": "command_gate", "workspace": {"access": "read_only"}}})");
  NodeMap map;
  for (const auto& [id, node] : *nodes.as_object()) map.emplace(id, &node);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Adjacency outgoing;
    Adjacency incoming;
    for (const auto& [from, to] : c.edges) {
      outgoing[from].insert(to);
      incoming[to].insert(from);
    }
    EXPECT_EQ(is_frozen_verification_frontier("w", "g", map, incoming, outgoing), c.verifies);
    EXPECT_EQ(writer_has_frozen_frontier("w", map, incoming, outgoing), c.verifies);
    json::Array edges;
    for (const auto& [from, to] : c.edges) edges.emplace_back(json::Object{{"from", from}, {"to", to}});
    json::Array plan_nodes;
    for (const auto& [id, node] : *nodes.as_object()) plan_nodes.push_back(node);
    const json::Value plan(json::Object{{"nodes", std::move(plan_nodes)}, {"edges", std::move(edges)}});
    auto writers = frozen_writers_of_gate(plan, "g");
    ASSERT_TRUE(writers.has_value());
    EXPECT_EQ(std::ranges::find(*writers, "w") != writers->end(), c.reviews);
  }
}

}  // namespace
}  // namespace qz::orchestration::plan

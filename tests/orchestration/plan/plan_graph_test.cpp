#include "orchestration/plan/plan_graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestration/plan/plan_fixture.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::parse_json;

// A gate verifies a writer only when everything it is fed comes from the
// writer or from what the writer itself was built on: a node between them,
// or another writer beside it, hands the gate work that is not the writer's.
TEST(PlanGraphTest, VerificationFrontierTakesOnlyTheWritersOwnWork) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edges;
    bool verifies;
  };
  const Case cases[] = {
      {"gate right after the writer", {{"w", "g"}}, true},
      {"gate also fed by the writer's own input", {{"a", "w"}, {"a", "g"}, {"w", "g"}}, true},
      {"gate behind a node the writer feeds", {{"w", "x"}, {"x", "g"}}, false},
      {"gate fed by the writer and a node it feeds", {{"w", "x"}, {"w", "g"}, {"x", "g"}}, false},
      {"gate fed by a second writer", {{"w", "g"}, {"w2", "g"}}, false},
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
  }
}

}  // namespace
}  // namespace qz::orchestration::plan

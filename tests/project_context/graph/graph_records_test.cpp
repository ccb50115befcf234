/*
 * Pins the identifiers of graph nodes and edges to fixed values and checks when direction matters
 * to an edge. Edges are built from node identifiers, so a change in how nodes are hashed also
 * changes the edges.
 */
#include <gtest/gtest.h>

#include "project_context/graph/graph_records.hpp"

namespace qz::project_context {
namespace {

// The expected identities were computed with an independent SHA-256 tool over
// the NUL-terminated pieces, not with this code.
TEST(GraphRecordsTest, IdentitiesMatchIndependentlyComputedVectors) {
  const auto file = make_file_node("p", "w", "src/a.rs", "fp");
  EXPECT_EQ(file.id, "n-61eb27afd484dc7c");
  EXPECT_EQ(file.label, "a.rs");
  // The directory node is built with an empty second argument, and its identifier then feeds the
  // edge below.
  const auto dir = make_directory_node("p", "", "src");
  EXPECT_EQ(dir.id, "n-90ae3a71a0d92fda");
  EXPECT_EQ(build_graph_edge(EdgeKind::kContains, dir.id, file.id, "listing", 1.0F).id, "e-e3cc2652a8f2aa16");
}

TEST(GraphRecordsTest, SymmetricKindsGiveOneEdgeForBothDirections) {
  const std::string b = "n-f10098cd2a771ea2";
  const std::string a = "n-dca91f04fa61881e";
  const auto forward = build_graph_edge(EdgeKind::kRelatedTo, b, a, "", 0.5F);
  const auto backward = build_graph_edge(EdgeKind::kRelatedTo, a, b, "", 0.5F);
  EXPECT_EQ(forward.id, "e-abf5d85202652ce3");
  EXPECT_EQ(backward.id, forward.id);
  // The ends are stored sorted, "n-dca9" before "n-f100", whichever was passed first; a directed
  // kind such as kReferences keeps two identities.
  EXPECT_EQ(forward.from_id, a);
  EXPECT_NE(build_graph_edge(EdgeKind::kReferences, b, a, "", 1.0F).id,
            build_graph_edge(EdgeKind::kReferences, a, b, "", 1.0F).id);
  EXPECT_EQ(edge_kind_text(EdgeKind::kCoChangesWith), "co_changes_with");
  EXPECT_EQ(node_kind_text(NodeKind::kAgentObservation), "agent_observation");
}

}  // namespace
}  // namespace qz::project_context

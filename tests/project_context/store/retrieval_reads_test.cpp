#include "project_context/store/retrieval_reads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/graph/graph_records.hpp"
#include "project_context/store/index_writes.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;

GraphNode node(std::string id, std::string path, NodeKind kind = NodeKind::kFile) {
  GraphNode made;
  made.id = std::move(id);
  made.kind = kind;
  made.label = path;
  made.path = std::move(path);
  return made;
}

GraphEdge edge(std::string id, std::string from, std::string to) {
  GraphEdge made;
  made.id = std::move(id);
  made.kind = EdgeKind::kReferences;
  made.from_id = std::move(from);
  made.to_id = std::move(to);
  return made;
}

class GraphViewTest : public ::testing::Test {
 protected:
  GraphViewTest() {
    auto opened = ContextStore::open((dir.path() / "project-context.sqlite3").string());
    EXPECT_TRUE(opened.has_value());
    store = *opened;
  }
  std::vector<std::string> view(std::vector<std::string> seeds, std::uint32_t depth, std::uint32_t limit) {
    std::vector<std::string> ids;
    for (const auto& found : read_graph_view(*store, "p", "w", std::move(seeds), depth, limit)) ids.push_back(found.id);
    return ids;
  }
  testing::ScopedTempDir dir;
  std::shared_ptr<ContextStore> store;
};

// Every end of the edges a hop reads (as many per node as the limit) is
// visited, also past the limit, and the limit smallest visited ids are what
// comes back, the seed's among them or not.
TEST_F(GraphViewTest, TheSmallestVisitedIdsComeBack) {
  ASSERT_TRUE(upsert_graph_items(*store, "p", "w",
                                 {node("n-m", "m.rs"), node("n-a", "a.rs"), node("n-b", "b.rs"), node("n-c", "c.rs"),
                                  node("n-z", "z.rs")},
                                 {edge("e-1", "n-m", "n-z"), edge("e-2", "n-m", "n-c"), edge("e-3", "n-m", "n-b"),
                                  edge("e-4", "n-m", "n-a")})
                  .has_value());
  EXPECT_THAT(view({"n-m"}, 1, 4), ElementsAre("n-a", "n-b", "n-c", "n-m"));
  EXPECT_THAT(view({"n-m"}, 1, 3), ElementsAre("n-b", "n-c", "n-m"));  // three edges read
  EXPECT_THAT(view({"n-m", " ", "n-m"}, 1, 10), ElementsAre("n-a", "n-b", "n-c", "n-m", "n-z"));
  EXPECT_THAT(view({"n-z", "n-m", "n-missing"}, 0, 10), ElementsAre("n-m", "n-z"));  // no edge read
}

// A node that the workspace's graph and the project-wide graph both hold
// comes once, as the workspace's copy; two copies of the same standing give
// the smaller id; a node without path or symbol is never merged.
TEST_F(GraphViewTest, CopiesOfOneNodeComeOnceAsTheWorkspacesCopy) {
  ASSERT_TRUE(upsert_graph_items(*store, "p", "", {node("n-0-shared", "src/a.rs"), node("n-1-c", "src/c.rs")},
                                 {edge("e-2", "n-0-shared", "n-1-c")})
                  .has_value());
  ASSERT_TRUE(upsert_graph_items(*store, "p", "w",
                                 {node("n-9-local", "src/a.rs"), node("n-5-b", "src/b.rs"), node("n-4-b", "src/b.rs"),
                                  node("n-3-b-folder", "src/b.rs", NodeKind::kDirectory), node("n-6-root", ""),
                                  node("n-7-root", "")},
                                 {edge("e-1", "n-9-local", "n-5-b"), edge("e-3", "n-9-local", "n-4-b"),
                                  edge("e-4", "n-9-local", "n-3-b-folder"), edge("e-5", "n-9-local", "n-6-root"),
                                  edge("e-6", "n-9-local", "n-7-root")})
                  .has_value());
  EXPECT_THAT(view({"n-9-local", "n-0-shared"}, 1, 48),
              ElementsAre("n-1-c", "n-3-b-folder", "n-4-b", "n-6-root", "n-7-root", "n-9-local"));
}

}  // namespace
}  // namespace qz::project_context

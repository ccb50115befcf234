#include <gtest/gtest.h>

#include "project_context/workspace_memory.hpp"

namespace qz::project_context {
namespace {

TEST(WorkspaceMemoryTest, LiveStatesAndFingerprintsAreForgottenWithTheirScope) {
  WorkspaceMemory memory;
  memory.ensure_live_state("w");
  memory.count_change_batch("w");
  memory.mark_watch_incomplete("w");
  EXPECT_EQ(memory.live_state("w")->generation, 2u);
  EXPECT_FALSE(memory.live_state("w")->complete);
  memory.mark_live_complete("w");
  EXPECT_TRUE(memory.live_state("w")->complete);

  WorkspaceListing listing;
  listing.files.push_back({"a.rs", "h1", "source", 1, 2, 0, false});
  memory.remember_fingerprints("w", listing, true);
  listing.files = {{"b.rs", "h2", "source", 1, 2, 0, false}};
  memory.remember_fingerprints("w", listing, false);
  EXPECT_EQ(memory.fingerprints("w").size(), 2u);
  memory.remember_fingerprints("w", listing, true);
  EXPECT_EQ(memory.fingerprints("w").size(), 1u);
  auto cache = memory.provider_cache("p:w");
  EXPECT_EQ(memory.provider_cache("p:w"), cache);

  memory.forget_scope("w", "p:w");
  EXPECT_FALSE(memory.live_state("w").has_value());
  EXPECT_TRUE(memory.fingerprints("w").empty());
  EXPECT_NE(memory.provider_cache("p:w"), cache);
}

}  // namespace
}  // namespace qz::project_context

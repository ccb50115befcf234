#include <gtest/gtest.h>

#include "project_context/workspace_memory.hpp"

namespace qz::project_context {
namespace {

TEST(WorkspaceMemoryTest, ProviderCachesStayWithinTheirBounds) {
  ProviderCache cache;
  for (int i = 0; i <= 2000; ++i) cache.put("k" + std::to_string(i), "v");
  EXPECT_EQ(cache.size(), ProviderCache::kEntryLimit);
  EXPECT_FALSE(cache.get("k0").has_value());  // the oldest went first
  EXPECT_EQ(cache.get("k2000"), "v");

  ProviderCache large;
  const std::string mebibyte(1024 * 1024, 'x');
  for (int i = 0; i < 20; ++i) large.put("big" + std::to_string(i), mebibyte);
  EXPECT_LT(large.size(), 16u);
  EXPECT_TRUE(large.get("big19").has_value());
}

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

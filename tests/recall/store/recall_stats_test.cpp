// Recall statistics and listings.
#include "recall/store/recall_stats.hpp"
#include "support/records_file.hpp"

namespace qz::recall {
namespace {

using ::qz::testing::RecordsFile;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// An unreadable row is left out of a lenient list, not an error.
TEST(RecallStats, CountsOnlyTheOwnVaultAndListsLeniently) {
  RecordsFile file;
  EXPECT_THAT(count_recall_notes(file.db, "/p"), HasValue(0));
  file.sql(
      "INSERT INTO recall_vaults (id, project_path, vault_path, is_meta, created_at) VALUES (1, '/p', 'v', 0, 'c'), "
      "(2, '/p', 'm', 1, 'c');"
      "INSERT INTO recall_notes (id, vault_id, note_id, type, title, discovered_at, last_verified_at, file_path, "
      "body_hash) VALUES (1, 1, 'n-1', 'fact', 't', 'd', 'd', 'f', 'h'), (2, 1, 'n-2', 'fact', 't', 'd', 'd', 'f', "
      "'h'), (3, 2, 'n-3', 'rule', 't', 'd', 'd', 'f', 'h');"
      "INSERT INTO recall_harvests (project_path, occurred_at, note_id, cost_usd) VALUES ('/p', '2025-01-01', 1, 0), "
      "('/p', '2025-01-02', NULL, 0.5);"
      "INSERT INTO recall_enrichments (project_path, occurred_at, notes_injected, brief_tokens) VALUES "
      "('/p', '2025-01-01', '[]', 10), ('/p', '2025-01-02', '[]', 'not a number'), ('/p', '2025-01-03', '[]', 30)");
  EXPECT_THAT(count_recall_notes(file.db, "/p"), HasValue(2));
  EXPECT_THAT(count_recall_harvests(file.db, "/p"), HasValue(2));
  auto types = recall_notes_by_type(file.db, "/p");
  ASSERT_TRUE(types.has_value());
  EXPECT_THAT(*types, ElementsAre(std::pair<std::string, std::int64_t>{"fact", 2}));
  auto harvests = list_recall_harvests(file.db, "/p", 5);
  ASSERT_TRUE(harvests.has_value() && harvests->size() == 2);
  EXPECT_EQ((*harvests)[0].note_id, std::nullopt);
  EXPECT_EQ((*harvests)[1].note_id, "n-1");
  EXPECT_EQ((*harvests)[1].cost_usd, 0.0);
  auto enrichments = list_recall_enrichments(file.db, "/p", 5);
  ASSERT_TRUE(enrichments.has_value());
  ASSERT_EQ(enrichments->size(), 2u);
  EXPECT_EQ((*enrichments)[0].brief_tokens, 30);
  EXPECT_EQ((*enrichments)[1].brief_tokens, 10);
  EXPECT_THAT(list_recall_harvests(file.db, "/p", 1)->size(), 1u);
}

}  // namespace
}  // namespace qz::recall

// Handover lineage records.
#include "git/handover/store/handover_lineage.hpp"
#include "support/records_file.hpp"

namespace qz::git {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;

TEST(HandoverLineage, ChecksUpsertAndLoad) {
  RecordsFile file;
  // A lone tab counts as empty, so blanks do not make an ID. An unknown ID is no error and gives
  // nullopt.
  EXPECT_THAT(get_handover_lineage(file.db, "\t"),
              HasError(db_error("Invalid handover lineage: target_session_id must not be empty")));
  EXPECT_THAT(get_handover_lineage(file.db, "t"), HasValue(std::nullopt));
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", " ", "codex", std::nullopt, "c"),
              HasError(db_error("Invalid handover lineage: source_session_id must not be empty")));
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", "  ", "c"),
              HasError(db_error("Invalid handover lineage: source_model must not be blank when provided")));
  // The limit is 8 MiB, 8 * 1024 * 1024 = 8388608 bytes. One byte more is refused, and exactly
  // that many are stored below.
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", std::nullopt, std::string(8388609, 'x')),
              HasError(db_error("Invalid handover lineage: checkpoint_content is 8388609 bytes; maximum is 8388608")));
  ASSERT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", "m", std::string(8388608, 'x')), IsOk());
  // The target session is the key, so this replaces the record just stored for "t". The model "m"
  // is cleared by nullopt and not kept, and the blanks around the content stay. The count of one
  // row also shows that the refused calls stored nothing.
  auto second = upsert_handover_lineage(file.db, "t", "s2", "claude_code", std::nullopt, " checkpoint ");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->source_session_id, "s2");
  EXPECT_EQ(second->source_model, std::nullopt);
  EXPECT_EQ(second->checkpoint_content, " checkpoint ");
  EXPECT_EQ(file.rows("SELECT COUNT(*) FROM handover_lineage"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace qz::git

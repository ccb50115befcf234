/*
 * Pins the JSON form of a vault's status and the weight given to a note by its origin and type.
 */
#include "recall/recall_vault_status.hpp"

#include "core/json/codec.hpp"
#include "recall/recall_note_weight.hpp"

namespace qz::recall {
namespace {

TEST(RecallVaultStatusTest, GoldenJson) {
  // Field order is part of the comparison, and a vault without an index time writes null instead
  // of leaving the field out.
  EXPECT_EQ(json::encode_text(RecallVaultStatus{4, "/p", "/p/.recall", false, 12, std::nullopt}),
            R"({"vault_id":4,"project_path":"/p","vault_path":"/p/.recall","is_meta":false,"note_count":12,)"
            R"("last_indexed_at":null})");
}

TEST(RecallNoteWeightTest, ByTypeWordAndOrigin) {
  struct Case {
    RecallNoteOrigin origin;
    std::string_view type;
    std::uint32_t weight;
  };
  constexpr auto kMatched = RecallNoteOrigin::kMatchedBySourcePath;
  // The origin outranks the type: a landmine weighs 5 when matched by path but 1 when reached
  // through a meta-vault link. Type words are case-sensitive, and unknown or empty ones weigh 0.
  const Case cases[] = {
      {kMatched, "landmine", 5}, {RecallNoteOrigin::kLinkedMetaVaultNote, "landmine", 1},
      {kMatched, "db-table", 3}, {kMatched, "provider-handbook", 3}, {kMatched, "decision", 3},
      {kMatched, "pattern", 2},  {kMatched, "Landmine", 0},          {kMatched, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(recall_note_kind_weight(c.origin, c.type), c.weight);
  }
}

}  // namespace
}  // namespace qz::recall

#include "recall/enricher/brief_assembly.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recall/enricher/indexed_recall_vault.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/scoped_time_zone.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

using ::testing::HasSubstr;

RecallNoteBody item(std::string key, RecallAuthority authority, std::string body,
                    std::optional<std::string> reason = std::nullopt) {
  return RecallNoteBody{.selection = {.note_key = key, .reason = std::move(reason), .authority = authority, .stale = false},
                        .title = "Title " + key,
                        .body = std::move(body),
                        .file_path = "notes/" + key + ".md",
                        .trust = "high"};
}

TEST(BriefAssemblyTest, RendersSectionsInAuthorityOrder) {
  const std::string long_body = std::string(599, 'x') + "éé";
  EXPECT_EQ(render_recall_brief({item("look", RecallAuthority::kWhereToLook, long_body, "touches src/a.rs"),
                                 item("rule", RecallAuthority::kConstraint, "  \n ")},
                                std::string("# M\n\n"), std::string("- j\n")),
            "<!-- RECALL BRIEF (auto-injected; project memory) -->\n"
            "\n## Project manifest\n\n# M\n"
            "\n## [CONSTRAINTS — obey]\n\n### Title rule _(note:rule • notes/rule.md • trust:high)_\n"
            "\n## [WHERE TO LOOK — live, fetch current]\n\n### Title look _(note:look • notes/look.md • trust:high)_\n"
            "> _Why here:_ touches src/a.rs\n\n" +
                std::string(599, 'x') + "é…\n"
                                        "\n## Recent activity (from journal)\n\n- j\n"
                                        "\n<!-- /RECALL BRIEF -->");
  EXPECT_EQ(render_recall_brief({}, std::nullopt, std::nullopt),
            "<!-- RECALL BRIEF (auto-injected; project memory) -->\n\n<!-- /RECALL BRIEF -->");
  EXPECT_EQ(truncate_chars_with_ellipsis(std::string(600, 'y'), 600), std::string(600, 'y'));
}

TEST(BriefAssemblyTest, DropsTheLeastBindingNotesFirstAndNeverLandmines) {
  const std::vector<RecallNoteBody> items = {
      item("mine", RecallAuthority::kLandmine, "careful"), item("old1", RecallAuthority::kFreshness, "a"),
      item("art", RecallAuthority::kPriorArt, "b"), item("old2", RecallAuthority::kFreshness, "c"),
      item("rule", RecallAuthority::kConstraint, "d")};
  const RecallBrief zero = assemble_recall_brief(items, std::string("manifest"), std::string("journal"), 0);
  EXPECT_EQ(zero.dropped, (std::vector<std::string>{"old1", "old2", "art", "rule"}));
  EXPECT_EQ(zero.injected, std::vector<std::string>{"mine"});
  EXPECT_THAT(zero.text, HasSubstr("## Project manifest\n\n…\n"));
  EXPECT_THAT(zero.text, HasSubstr("(from journal)\n\n…\n"));
  EXPECT_EQ(zero.tokens, (zero.text.size() + 3) / 4);

  const RecallBrief roomy = assemble_recall_brief(items, std::nullopt, std::nullopt, 2000);
  EXPECT_TRUE(roomy.dropped.empty());
  EXPECT_EQ(roomy.injected.size(), 5U);
  EXPECT_EQ(assemble_recall_brief({}, std::nullopt, std::nullopt, 2000).text, "");
}

TEST(BriefAssemblyTest, StaleNotesBecomeFreshnessAndBodiesComeFromTheVault) {
  const time::ManualClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 31));
  const auto candidate = [](std::string key, std::string verified) {
    return RecallCandidate{.note_id = 0, .reason_rank = 2, .reason_detail = "", .note_key = key, .note_type = "pattern",
                           .trust = "high", .title = "T " + key, .file_path = "notes/patterns/" + key + ".md",
                           .last_verified = std::move(verified)};
  };
  const std::vector<RecallCandidate> candidates = {candidate("edge", "2026-03-01"), candidate("old", "2026-02-28"),
                                                   candidate("mine", "2020-01-01"), candidate("odd", "2026-01-01T00")};
  std::vector<RecallSelection> selections = {{"edge", {}, RecallAuthority::kPriorArt, false},
                                             {"old", {}, RecallAuthority::kPriorArt, false},
                                             {"mine", {}, RecallAuthority::kLandmine, false},
                                             {"odd", {}, RecallAuthority::kPriorArt, false},
                                             {"made-up", {}, RecallAuthority::kPriorArt, false}};
  auto unchanged = selections;
  demote_stale_selections(unchanged, candidates, 0, clock);
  EXPECT_EQ(unchanged, selections);
  {
    // Midnight UTC is still the day before five hours west of UTC, so the
    // note verified 31 days before the UTC day is only 30 days old there.
    const qz::testing::ScopedTimeZone west("QZT+5");
    auto local = selections;
    demote_stale_selections(local, candidates, 30, clock);
    EXPECT_EQ(local[1].authority, RecallAuthority::kPriorArt);
  }
  const qz::testing::ScopedTimeZone utc("QZT+0");
  demote_stale_selections(selections, candidates, 30, clock);
  EXPECT_EQ(selections[0].authority, RecallAuthority::kPriorArt);
  EXPECT_EQ(selections[1].authority, RecallAuthority::kFreshness);
  EXPECT_EQ(selections[2].authority, RecallAuthority::kLandmine);
  EXPECT_EQ(selections[3].authority, RecallAuthority::kPriorArt);

  qz::testing::ScopedTempDir vault;
  qz::testing::write_text_file(vault.path() / "notes/patterns/edge.md", "---\nid: edge\n---\n# T\n\nthe body\n");
  const auto items = hydrate_brief_items(vault.path(), candidates, selections);
  ASSERT_EQ(items.size(), 4U);
  EXPECT_EQ(items[0].body, "the body\n");
  EXPECT_EQ(items[1].body, "T old");
}

TEST(EnrichmentLogTest, ThePromptIsMaskedAndCut) {
  qz::testing::SessionDatabase db;
  const std::string prompt = "use sk-ant-api03-" + std::string(40, 'A') + " then " + std::string(300, 'z');
  log_recall_enrichment(*db.database(), RecallEnrichmentRecord{.project_path = "/p",
                                                               .session_id = "s1",
                                                               .prompt = prompt,
                                                               .notes_injected = {"a", "b\"c"},
                                                               .brief_tokens = 12,
                                                               .model_used = std::string(""),
                                                               .cost_usd = std::nullopt});
  std::string row;
  auto read = db.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
    auto value = connection.query_value<std::string>(
        "SELECT user_prompt_summary || '|' || notes_injected || '|' || brief_tokens || '|' || "
        "IFNULL(model_used, 'NULL') FROM recall_enrichments");
    if (value.has_value() && *value) row = **value;
    return {};
  });
  ASSERT_TRUE(read.has_value());
  EXPECT_THAT(row, ::testing::Not(HasSubstr("sk-ant-api03-AAAA")));
  EXPECT_THAT(row, HasSubstr(R"(|["a","b\"c"]|12|NULL)"));
  EXPECT_EQ(row.find('|'), 200U);
}

}  // namespace
}  // namespace qz::recall

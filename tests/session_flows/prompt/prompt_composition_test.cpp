/*
 * Checks how context blocks are put in front of a prompt and what is reported about them
 * afterwards. Composition takes the included contributions, sorts them, drops repeats and those
 * over budget, and joins the rest to the prompt with blank lines. Its record of placed blocks then
 * feeds the packet summary, which names the citations that really went out. A last step settles a
 * delivery when no text carries it.
 */
#include "session_flows/prompt/prompt_composition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/capture_logs.hpp"
#include "fakes/fake_prompt_context_engine.hpp"

namespace qz::session_flows {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using ::testing::ElementsAre;

// Builds a contribution through the production factory, so its order is the one the factory gives;
// items are the keys used to spot repeats.
ContextContribution included(ContextContributionKind kind, std::string text, std::vector<std::string> items = {}) {
  return make_context_contribution(kind, std::move(text), std::move(items));
}

// The contributions are passed in the wrong order on purpose: recall still comes before
// documentation. The failed packet leaves neither text nor an extra blank line, and is missing
// from placed. With no blocks at all the prompt comes back unchanged.
TEST(PromptComposition, BlocksGoInOrderBeforeThePrompt) {
  const auto composed = compose_prompt_with_packet(
      "do it",
      {included(ContextContributionKind::kDocumentation, "DOCS"), included(ContextContributionKind::kDozuvi, "RECALL"),
       empty_context_contribution(ContextContributionKind::kProjectContext, ContributionStatus::kFailed)},
      ContributionBudgets{});
  EXPECT_EQ(composed.text, "RECALL\n\nDOCS\n\ndo it");
  ASSERT_EQ(composed.placed.size(), 2U);
  EXPECT_EQ(composed.placed[0].kind, ContextContributionKind::kDozuvi);

  const auto bare = compose_prompt_with_packet("do it", {}, ContributionBudgets{});
  EXPECT_EQ(bare.text, "do it");
}

// Budgets count characters: "é" is two bytes but one character.
TEST(PromptComposition, OverBudgetContributionsAreDroppedWithTheirWarning) {
  CaptureLogs logs(Level::kWarn);
  // The packet has 5 characters against its own 4 and goes with a warning. Recall has 4 of 6 and
  // is placed. Documentation has 5 of its own 6, but 4 + 5 = 9 exceeds the combined 8, so it goes
  // silently.
  ContributionBudgets budgets{.combined = 8, .project_context = 4, .recall = 6, .documentation = 6};
  const auto composed = compose_prompt_with_packet("p",
                                                   {included(ContextContributionKind::kProjectContext, "ééééé"),
                                                    included(ContextContributionKind::kDozuvi, "éééé"),
                                                    included(ContextContributionKind::kDocumentation, "ddddd")},
                                                   budgets);
  EXPECT_EQ(composed.text, "éééé\n\np");
  // The warning names the contribution's own length; the combined budget
  // drops without a word, so that a later, smaller block may still fit.
  EXPECT_TRUE(logs.contains(Level::kWarn,
                            "context contribution from ProjectContext exceeded its own budget (5 chars); dropped"));
  EXPECT_FALSE(logs.contains(Level::kWarn, "context contribution from Documentation"));
  // The line is filed under the composer's own target, where log filters look for it.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.target, "quillarbor_lib::project_context::compiler::compose") << record.message;
  }
  // Both blocks are within their own 8, but 6 + 3 = 9 is over the combined 8, so the later one is
  // left out. A combined budget of 0 leaves the bare prompt.
  const auto fits_later = compose_prompt_with_packet(
      "p", {included(ContextContributionKind::kDozuvi, "rrrrrr"), included(ContextContributionKind::kDocumentation, "ddd")},
      ContributionBudgets{.combined = 8, .project_context = 8, .recall = 8, .documentation = 8});
  EXPECT_EQ(fits_later.text, "rrrrrr\n\np");
  EXPECT_EQ(compose_prompt_with_packet("p", {included(ContextContributionKind::kDozuvi, "r")},
                                       ContributionBudgets{.combined = 0})
                .text,
            "p");
}

// Three kinds of repeat are covered: a single bullet line, a whole text and a set of keys. In each
// the earlier block wins and the later one loses what it repeats.
TEST(PromptComposition, RepeatedBulletsTextsAndKeysAreLeftOut) {
  const auto composed = compose_prompt_with_packet(
      "p",
      {included(ContextContributionKind::kDozuvi, "- Run the tests with npm test\n* keep me\n", {"k1"}),
       included(ContextContributionKind::kDocumentation, "  - run tests with NPM test\n-\tnot a bullet\nintro", {"k2"})},
      ContributionBudgets{});
  // The second npm bullet counts as a repeat although its indent and letter case differ and it
  // lacks "the". A dash followed by a tab is no bullet, so that line stays, as does the plain line
  // after it.
  EXPECT_EQ(composed.text, "- Run the tests with npm test\n* keep me\n\n-\tnot a bullet\nintro\n\np");

  const auto same_text = compose_prompt_with_packet(
      "p", {included(ContextContributionKind::kDozuvi, "same words"), included(ContextContributionKind::kDocumentation, "same words ")},
      ContributionBudgets{});
  EXPECT_EQ(same_text.text, "same words\n\np");

  // The texts differ, so the keys alone decide: {"a", "b"} and {"b", "a"} are the same set. The
  // third block has no keys and is not taken for a repeat.
  const auto same_keys = compose_prompt_with_packet(
      "p", {included(ContextContributionKind::kDozuvi, "one", {"a", "b"}),
            included(ContextContributionKind::kDocumentation, "two", {"b", "a"}),
            included(ContextContributionKind::kDocumentation, "three")},
      ContributionBudgets{});
  EXPECT_EQ(same_keys.text, "one\n\nthree\n\np");
}

// A block whose order was set by hand still sorts by order first, then by kind.
TEST(PromptComposition, BlocksSortByOrderThenKind) {
  auto late_packet = included(ContextContributionKind::kProjectContext, "P");
  late_packet.order = 5;
  auto documentation = included(ContextContributionKind::kDocumentation, "D");
  documentation.order = 1;
  auto recall = included(ContextContributionKind::kDozuvi, "R");
  // The packet goes last because its order was raised to 5, though its kind would otherwise put it
  // first; recall stays ahead of documentation at order 1.
  const auto composed = compose_prompt_with_packet("x", {late_packet, documentation, recall}, ContributionBudgets{});
  EXPECT_EQ(composed.text, "R\n\nD\n\nP\n\nx");
}

// Settings outside the range are moved to its nearest end, not refused. Documentation is held
// between 12000 and 50128, the combined budget between 8000 and 50000.
TEST(PromptComposition, BudgetsFollowTheSettings) {
  settings::AppSettings settings;
  settings.documentation_context_budget_chars = 100;
  settings.project_context.combined_context_budget_chars = 90000;
  const auto budgets = contribution_budgets(settings);
  EXPECT_EQ(budgets.documentation, 12000U);
  EXPECT_EQ(budgets.combined, 50000U);
  settings.documentation_context_budget_chars = 90000;
  settings.project_context.combined_context_budget_chars = 10;
  EXPECT_EQ(contribution_budgets(settings).documentation, 50128U);
  EXPECT_EQ(contribution_budgets(settings).combined, 8000U);
}

// A prompt without a packet has no summary, even when entries were offered. With one, the placed
// keys select from the offered citations: e2 was not placed and is left out, and the result
// follows the offered order, e1 before e3, not the packet's.
TEST(PacketDelivery, OnlyPlacedPacketEntriesAreSummarized) {
  const std::vector<project_context::PacketCitation> offered{{"e1", "a"}, {"e2", "b"}, {"e3", "c"}};
  const auto without = compose_prompt_with_packet("p", {included(ContextContributionKind::kDozuvi, "R")}, {});
  EXPECT_FALSE(summarize_packet_delivery(without, offered, false).has_value());

  const auto with = compose_prompt_with_packet(
      "p", {included(ContextContributionKind::kProjectContext, "PACK", {"e3", "e1"})}, {});
  const auto summary = summarize_packet_delivery(with, offered, true);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->citations, (std::vector<project_context::PacketCitation>{{"e1", "a"}, {"e3", "c"}}));
  // The length is that of the placed text, "PACK".
  EXPECT_EQ(summary->chars, 4U);
  EXPECT_TRUE(summary->activation_notice_placed);
}

// While there is text it is handed back and the engine is not called, even though a delivery
// exists. With neither text nor delivery there is nothing to record. A delivery without text is
// recorded under its session, and the result stays empty.
TEST(PacketDelivery, SettlementRecordsOnlyADeliveryWithoutText) {
  qz::testing::FakePromptContextEngine engine;
  const project_context::PacketDelivery delivery{.citations = {{"e1", "a"}}};
  EXPECT_EQ(settle_packet_delivery(&engine, "s1", delivery, std::string("TEXT")), "TEXT");
  EXPECT_EQ(settle_packet_delivery(&engine, "s1", std::nullopt, std::nullopt), std::nullopt);
  EXPECT_TRUE(engine.calls().empty());
  EXPECT_EQ(settle_packet_delivery(&engine, "s1", delivery, std::nullopt), std::nullopt);
  EXPECT_THAT(engine.calls(), ElementsAre("delivery s1"));
}

}  // namespace
}  // namespace qz::session_flows

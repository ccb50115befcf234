/*
 * Pins how a document is scored against query terms, which excerpt a hit carries and how hits are
 * ordered. Each place where a term occurs adds its own weight, and the sums below are chosen so
 * that each weight can be read off. A document that matches no term gives no hit, which differs
 * from a hit with score zero.
 */
#include "documentation/documentation_scoring.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qz::documentation {
namespace {

// Only the content varies between cases; the other fields are fixed, and the sums below count on
// the words in them.
scoring::DocumentationDocument document(std::string content) {
  return {.id = "d1",
          .title = "Deploying the Gateway",
          .description = "How the gateway ships.",
          .tags = {"ops", "Release"},
          .features = {"billing"},
          .application_sections = {"admin"},
          .source_paths = {"src/Router.ts"},
          .relative_path = "ops/deploy.md",
          .content = std::move(content)};
}

// Keeps "no hit" apart from a score of zero by returning an empty optional.
std::optional<double> score_of(std::vector<std::string> terms, const scoring::DocumentationDocument& doc) {
  auto hit = scoring::score_documentation_document(terms, doc);
  return hit ? std::optional<double>(hit->score) : std::nullopt;
}

TEST(DocumentationScoring, WeighsEachPlaceATermIsFound) {
  const auto doc = document("The Gateway runs.\n\ngateway again and GATEWAY.");
  // 12 for the title, 6 for the description and 1 for each of the three occurrences in the
  // content, whatever their case.
  EXPECT_EQ(score_of({"gateway"}, doc), 12 + 6 + 3);
  // Two tag matches give 8 each, and the path adds 4 for "ops".
  EXPECT_EQ(score_of({"ops", "release"}, doc), 8 + 8 + 4);  // "ops" is also in the path
  EXPECT_EQ(score_of({"router"}, doc), 4);
  EXPECT_EQ(score_of({"admin", "billing"}, doc), 8);
  EXPECT_EQ(score_of({"missing"}, doc), std::nullopt);

  std::string many;
  for (int i = 0; i < 15; ++i) many += "zeta ";
  // Fifteen occurrences count as 10, so long repetitive text cannot outweigh a title match worth
  // 12.
  EXPECT_EQ(score_of({"zeta"}, document(many)), 10);
  EXPECT_EQ(score_of({"aa"}, document("aaaa")), 2);  // occurrences do not overlap
}

TEST(DocumentationScoring, ExcerptIsTheFirstParagraphNamingATerm) {
  // Paragraphs are split at blank lines, and the chosen one loses its surrounding spaces.
  auto hit = scoring::score_documentation_document({"rollback"},
                                                   document("Intro text.\n\n  How to Rollback safely.  \n\nMore"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->excerpt, "How to Rollback safely.");

  // Without terms every document is a hit with score zero, and its description serves as the
  // excerpt.
  hit = scoring::score_documentation_document({}, document("Body"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->score, 0);
  EXPECT_EQ(hit->excerpt, "How the gateway ships.");

  // With no description either, the trimmed content takes its place.
  auto no_description = document("  only body  ");
  no_description.description.clear();
  EXPECT_EQ(scoring::score_documentation_document({}, no_description)->excerpt, "only body");
}

TEST(DocumentationScoring, ExcerptIsCutAt320Characters) {
  // 318 + 2 characters make exactly 320, though the two-byte "é" brings it to 321 bytes.
  const std::string exact(318, 'x');
  auto hit = scoring::score_documentation_document({"x"}, document(exact + "\xc3\xa9"
                                                                           "x"));
  EXPECT_EQ(hit->excerpt, exact + "\xc3\xa9" "x");  // 320 characters kept whole
  hit = scoring::score_documentation_document({"x"}, document(exact + "\xc3\xa9"
                                                                      "xy"));
  // At 321 characters the text is cut to 319 and the ellipsis becomes the 320th.
  EXPECT_EQ(hit->excerpt, exact + "\xc3\xa9" "\u2026");
}

TEST(DocumentationScoring, HitsRankByScoreThenTitleThenPath) {
  const auto hit = [](double score, std::string title, std::string path) {
    scoring::DocumentationHit h;
    h.score = score;
    h.document.title = std::move(title);
    h.document.relative_path = std::move(path);
    return h;
  };
  std::vector<scoring::DocumentationHit> hits = {hit(2, "beta", "b.md"), hit(2, "Alpha", "z.md"),
                                                 hit(9, "zeta", "c.md"), hit(2, "alpha", "a.md"),
                                                 hit(-0.0, "x", "x.md"), hit(0.0, "x", "y.md")};
  std::sort(hits.begin(), hits.end(), scoring::documentation_hit_before);
  std::vector<std::string> paths;
  for (const auto& h : hits) paths.push_back(h.document.relative_path);
  // Among the scores of 2, both spellings of "alpha" tie, so the path puts a.md before z.md.
  // Positive zero ranks above negative zero, which places y.md before x.md against their path
  // order.
  EXPECT_EQ(paths, (std::vector<std::string>{"c.md", "a.md", "z.md", "b.md", "y.md", "x.md"}));
}

}  // namespace
}  // namespace qz::documentation

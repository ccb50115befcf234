/*
 * Checks the helpers that turn catalogued documents into prompt text: markup escaping, splitting a
 * query into terms, ranking with paging, and two blocks limited by a budget. The documents come
 * from one small builder, and results are compared as exact strings, totals or lengths. The block
 * test adds up header, entry and closing to find the budget at which an entry first appears, so a
 * change to the fixed wording shifts its sums.
 */
#include "documentation/documentation_context.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace qz::documentation {
namespace {

CataloguedDocument doc(std::string id, std::string title, std::string path, std::string content,
                       bool archived = false) {
  CataloguedDocument catalogued;
  catalogued.document.id = std::move(id);
  catalogued.document.title = std::move(title);
  // Built before path is moved from on the next line; in the other order the description would
  // read a moved-from string.
  catalogued.document.description = "About " + path;
  catalogued.document.relative_path = std::move(path);
  catalogued.document.content = std::move(content);
  catalogued.category = "coding";
  catalogued.revision = "rev-1";
  catalogued.archived = archived;
  return catalogued;
}

TEST(DocumentationContext, EscapesAmpersandFirstAndQueryTermsKeepWordJoiners) {
  // The ampersand of an existing "&lt;" is escaped as well, giving "&amp;lt;"; escaping "<" before
  // "&" would damage the entities just written. Quotes stay as they are.
  EXPECT_EQ(escape_prompt_markup("a&b <c> \"q\" &lt;"), "a&amp;b &lt;c&gt; \"q\" &amp;lt;");
  // Terms come back lower-cased, without duplicates and sorted, so both spellings of "deploy"
  // become one entry.
  EXPECT_EQ(documentation_query_terms("Deploy, deploy and DEPLOY_x"),
            (std::vector<std::string>{"and", "deploy", "deploy_x"}));
  EXPECT_EQ(documentation_query_terms("Ärger—über-all?!"), (std::vector<std::string>{"ärger", "über-all"}));
  // The Arabic comma and the trademark sign separate words, while the combining vowel signs of the
  // Hindi word stay inside it.
  EXPECT_EQ(documentation_query_terms("نشر،release™ देखिए"),
            (std::vector<std::string>{"release", "نشر", "देखिए"}));
  EXPECT_TRUE(documentation_query_terms("?! ... ;").empty());
}

TEST(DocumentationContext, RankingPagesAfterCountingEveryHit) {
  const std::vector<CataloguedDocument> docs = {doc("b", "Beta", "b.md", "x"), doc("a", "alpha", "a.md", "x"),
                                                doc("c", "Gamma", "c.md", "deploy deploy", true)};
  const auto all = rank_documentation(docs, "!!", 0, 0);  // no terms: every document, limit 0 counts as 1
  EXPECT_EQ(all.total, 3U);
  ASSERT_EQ(all.items.size(), 1U);
  // With equal scores the title decides regardless of case: "alpha" precedes "Beta", which a plain
  // byte comparison would reverse.
  EXPECT_EQ(all.items[0].document.id, "a");
  EXPECT_EQ(all.items[0].excerpt, "About a.md");
  const auto deploy = rank_documentation(docs, "deploy", 100, 0);  // archived documents are ranked too
  ASSERT_EQ(deploy.total, 1U);
  EXPECT_EQ(deploy.revisions, std::vector<std::string>{"rev-1"});
  // An offset past the last hit gives an empty page, yet the total still reports all three.
  EXPECT_TRUE(rank_documentation(docs, "", 10, 5).items.empty());
  EXPECT_EQ(rank_documentation(docs, "", 10, 5).total, 3U);
}

// Budgets count characters: the headers are 222 and 296 characters; an
// entry is appended only while the closing still fits.
TEST(DocumentationContext, BlocksKeepToTheirCharacterBudgets) {
  const std::vector<CataloguedDocument> docs = {doc("d1", "R&D <fast>", "ops/é.md", "Body"),
                                                doc("d2", "Zulu Old", "old.md", "Body", true)};
  const std::string ranked_entry =
      "\n[d1] R&amp;D &lt;fast&gt; (coding)\nPath: ops/é.md\nRevision: rev-1\nAbout ops/é.md\n";
  // 25 is the length of the closing. Characters are counted, so each "é" adds one although it
  // takes two bytes.
  const std::size_t ranked_full = 222 + utf8_char_count(ranked_entry) + 25;
  struct Case {
    std::size_t budget;
    // One character below the full size no entry fits, and then there is no block at all.
    bool ranked;
  } ranked_cases[] = {{159, false}, {160, false}, {ranked_full - 1, false}, {ranked_full, true}};
  for (const auto& c : ranked_cases) {
    SCOPED_TRACE(c.budget);
    const auto block = ranked_documentation_block(docs, "", c.budget);
    EXPECT_EQ(block.has_value(), c.ranked);
    if (block) {
      EXPECT_EQ(utf8_char_count(*block), ranked_full);
      EXPECT_EQ(block->substr(0, 24), "<project_documentation>\n");
      EXPECT_NE(block->find(ranked_entry), std::string::npos);
      EXPECT_EQ(block->find("[d2]"), std::string::npos);  // only 222 + one entry fit this budget
    }
  }

  const std::string catalogue_entry = "\n[d1] R&amp;D &lt;fast&gt; \xE2\x80\x94 ops/é.md\n";
  const std::size_t catalogue_full = 296 + utf8_char_count(catalogue_entry) + 35;
  EXPECT_FALSE(documentation_catalogue_block(docs, 239).has_value());
  // Unlike the ranked block, the catalogue is returned without entries from a budget of 240 on:
  // 296 + 35 = 331 characters.
  const auto bare = documentation_catalogue_block(docs, 240);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(utf8_char_count(*bare), 296U + 35U);
  // An entry is listed only from a budget two characters above the finished length, so one above
  // still gives the bare block.
  EXPECT_EQ(utf8_char_count(*documentation_catalogue_block(docs, catalogue_full + 1)), 296U + 35U);
  const auto listed = documentation_catalogue_block(docs, catalogue_full + 2);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(utf8_char_count(*listed), catalogue_full);
  EXPECT_NE(listed->find(catalogue_entry), std::string::npos);
  EXPECT_EQ(listed->find("Old"), std::string::npos);
  // Archived documents are not listed, and with no other document there is no block, however large
  // the budget.
  EXPECT_FALSE(documentation_catalogue_block({docs[1]}, 5000).has_value());
}

}  // namespace
}  // namespace qz::documentation

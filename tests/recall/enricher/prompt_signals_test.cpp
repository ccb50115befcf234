/*
 * Pins the rules by which a prompt's text is turned into paths, identifiers and search terms, and
 * how candidates found for several reasons are merged. Code in backticks or fences is masked, so
 * paths and identifiers inside it are not picked up. The tests call plain functions and share no
 * state.
 */
#include "recall/enricher/prompt_signals.hpp"

#include <gtest/gtest.h>

namespace qz::recall {
namespace {

using Texts = std::vector<std::string>;

TEST(PromptSignals, PathsAreMentionsWithAKnownPrefixOrExtension) {
  struct Case {
    const char* prompt;
    Texts paths;
  };
  // Closing punctuation and brackets are trimmed, and a repeated path is listed once. A mention
  // with backslashes alone is not taken, but one that also has a forward slash is, with its
  // backslashes turned round. In the last case the tilde line neither closes the backtick fence
  // nor opens another.
  const Case cases[] = {
      {"see src/main.ts, and ./build.sh.", {"src/main.ts", "./build.sh"}},
      {"open https://example.com/a.ts or http/foo.ts", {}},
      {"notes/todo.txt and notes/todo.md", {"notes/todo.md"}},
      {"src\\lib.ts but src/a\\b.ts", {"src/a/b.ts"}},
      {"(docs/guide) [lib/x.rs]: lib/x.rs", {"docs/guide", "lib/x.rs"}},
      {"in `src/a.ts` and\n```\nsrc/b.ts\n```\nsrc/c.ts", {"src/c.ts"}},
      {"```\n~~~\nsrc/hidden.ts\n```\nsrc/shown.ts", {"src/shown.ts"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_prompt_signals(c.prompt, {}).paths, c.paths) << c.prompt;
}

TEST(PromptSignals, IdentifiersAreSnakeOrUpperCamelCase) {
  // Lower camel case, capitals without an underscore and a leading underscore are refused, while a
  // trailing underscore is enough, even in ab_.
  const auto signals = extract_prompt_signals(
      "MAX_RETRIES and load_settings, HttpClient, trailing_ but not httpClient HTTP _private ab_ `In_code`", {});
  EXPECT_EQ(signals.identifiers, (Texts{"MAX_RETRIES", "load_settings", "HttpClient", "trailing_", "ab_"}));
}

TEST(PromptSignals, TermsAreContentWordsAndKnownShortWords) {
  EXPECT_EQ(extract_prompt_signals("Running the same-origin check 2024 times", {}).terms,
            (Texts{"running", "same-origin", "check", "times"}));
  EXPECT_EQ(extract_prompt_signals("fix the api in load_settings API", {"api"}).terms,
            (Texts{"api", "load", "settings"}));
  // Known words are compared as given with the lower-cased prompt word, so the list must be in
  // lower case to match.
  EXPECT_EQ(extract_prompt_signals("fix the api", {"API"}).terms, Texts{});
  EXPECT_EQ(extract_prompt_signals("Überprüfung \xc3\xa9t\xc3\xa9s", {}).terms, (Texts{"Überprüfung", "\xc3\xa9t\xc3\xa9s"}));
}

TEST(PromptSignals, MaskingKeepsLineBreaksAndValidText) {
  // Fenced lines keep their length in spaces: "~~~x" leaves four and "in" leaves two. The lone ~
  // in the last line opens no fence.
  const std::string masked = mask_prompt_code("a `b\xc3\xa9` c\n~~~x\nin\n~~~\nd ~ e");
  EXPECT_EQ(masked, "a      c\n    \n  \n   \nd ~ e");
}

RecallCandidate gathered(std::int64_t note_id, std::uint8_t rank, std::string detail) {
  RecallCandidate candidate;
  candidate.note_id = note_id;
  candidate.reason_rank = rank;
  candidate.reason_detail = std::move(detail);
  return candidate;
}

TEST(RecallCandidates, TheLowestReasonRankWins) {
  std::unordered_map<std::int64_t, RecallCandidate> candidates;
  merge_recall_candidate(candidates, gathered(7, 3, "term: cache"));
  merge_recall_candidate(candidates, gathered(7, 0, "landmine: src/a.ts"));
  // On equal rank the candidate already stored stays, here src/a.ts.
  merge_recall_candidate(candidates, gathered(7, 0, "landmine: src/b.ts"));
  merge_recall_candidate(candidates, gathered(8, 4, "linked"));
  EXPECT_EQ(candidates.at(7).reason_detail, "landmine: src/a.ts");
  EXPECT_EQ(candidates.at(7).reason_rank, 0);
  EXPECT_EQ(candidates.size(), 2U);
}

}  // namespace
}  // namespace qz::recall

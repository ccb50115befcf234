/*
 * Checks how a model's answer becomes a ChangelogSummary: the parser returns five text fields, or
 * an error that quotes the answer. One table pairs accepted answers with their exact result, the
 * other lists answers that must be refused.
 */
#include "changelog/summary_parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.hpp"

namespace qz::changelog {
namespace {

using qz::testing::HasError;

// Array items are read by position, in the same order as the expected fields. Optional fields that
// are absent become empty text, and an empty category becomes "feature". A headline of 160
// characters passes unchanged, while one of 161 is cut to 160 plus an ellipsis.
TEST(ParseChangelogSummary, AcceptsTheObjectTheArrayAndAFencedAnswer) {
  const struct {
    const char* name;
    std::string answer;
    ChangelogSummary expected;
  } cases[] = {
      {"whole object",
       R"( {"headline":"H","description":"D","category":"git","technical_details":"T",)"
       R"("tools_summary":"S"} )",
       {"H", "D", "git", "T", "S"}},
      {"optional fields absent", R"({"headline":"H","description":"D","category":"plan"})", {"H", "D", "plan", "", ""}},
      {"extra keys ignored",
       R"({"files":["a"],"headline":"H","description":"D","category":"docs","x":null})",
       {"H", "D", "docs", "", ""}},
      {"fenced",
       "```json\n{\"headline\":\"H\",\"description\":\"D\",\"category\":\"test\"}\n```",
       {"H", "D", "test", "", ""}},
      {"prose before",
       R"(Here you go: {"headline":"H","description":"D","category":"bugfix"} thanks)",
       {"H", "D", "bugfix", "", ""}},
      {"array of three", R"(["H","D","refactor"])", {"H", "D", "refactor", "", ""}},
      {"array of five", R"(["H","D","config","T","S"])", {"H", "D", "config", "T", "S"}},
      {"unknown category", R"({"headline":"H","description":"D","category":"Feature"})", {"H", "D", "feature", "", ""}},
      {"empty category", R"({"headline":"H","description":"D","category":""})", {"H", "D", "feature", "", ""}},
      {"headline of 160",
       R"({"headline":")" + std::string(160, 'h') + R"(","description":"D","category":"git"})",
       {std::string(160, 'h'), "D", "git", "", ""}},
      {"headline of 161",
       R"({"headline":")" + std::string(161, 'h') + R"(","description":"D","category":"git"})",
       {std::string(160, 'h') + "…", "D", "git", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = parse_changelog_summary(c.answer);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(*summary, c.expected);
  }
}

// Prose around one object is accepted, but two objects are not, even though each would parse
// alone. An optional field may be absent but not null, keys may not repeat and their letter case
// counts. Arrays of two or six items are refused.
TEST(ParseChangelogSummary, RejectsWithTheWholeAnswer) {
  const std::string cases[] = {
      "no braces at all",
      R"({"headline":"H","description":"D","category":"git"} {"headline":"2","description":"D","category":"git"})",
      R"(} before {)",
      R"({"headline":"H","description":"D","category":"git","technical_details":null})",
      R"({"headline":"H","headline":"G","description":"D","category":"git"})",
      R"({"headline":"H","description":"D"})",
      R"({"headline":1,"description":"D","category":"git"})",
      R"({"Headline":"H","description":"D","category":"git"})",
      R"(["H","D"])",
      R"(["H","D","git","T","S","X"])",
      R"(["H","D",3])",
      "  ",
  };
  for (const auto& answer : cases) {
    SCOPED_TRACE(answer);
    // The answer is quoted untrimmed, so even the one made of two spaces appears in full.
    EXPECT_THAT(parse_changelog_summary(answer), HasError("Failed to parse AI response as JSON: " + answer));
  }
}

}  // namespace
}  // namespace qz::changelog

/*
 * Pins down three path helpers through tables of cases: a glob match between a pattern and a path,
 * an overlap test between two scopes, and the normal form of a scope. Matching is case-sensitive,
 * while overlap ignores case and may report two scopes that share no file. A pattern without
 * wildcards covers the path it names and everything below it.
 */
#include "utils/path_glob.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>

namespace qz::utils {
namespace {

TEST(PathGlob, ClaimPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"src/a", "src/a", true},          {"src/a", "src/a/b.txt", true},       {"src/a", "src/ab", false},
      {"./src/a/", "/src/a/x", true},    {"src\\a", "src/a/x", true},          {"", "x", false},
      {"src/**", "src", true},           {"src/**", "src/a/b/c", true},        {"src/*.rs", "src/main.rs", true},
      {"src/*.rs", "src/a/main.rs", false}, {"**/test_*.py", "a/b/test_x.py", true}, {"**/test_*.py", "test_x.py", true},
      {"Src/**", "src/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(path_matches_glob(c.pattern, c.path), c.matches);
  }
}

// Claim patterns are free text from agents: runs of "**" segments and of "*"
// inside a segment, against a path they nearly match, must stay cheap.
// Backtracking took minutes on each of these.
TEST(PathGlob, ManyWildcardsFinishQuickly) {
  // The path gets 31 segments, one d from here and 30 from the loop.
  std::string deep_path = "d";
  for (int i = 1; i < 31; ++i) deep_path += "/d";
  std::string stars_before_miss;
  std::string stars_before_hit;
  for (int i = 0; i < 12; ++i) stars_before_miss += "**/";
  // Copied before z is added below, so both patterns share the twelve ** segments and differ only
  // in the last one: d ends the path, z occurs nowhere in it.
  stars_before_hit = stars_before_miss + "d";
  stars_before_miss += "z";
  std::string long_segment(40, 'a');
  std::string runs_of_star;
  for (int i = 0; i < 12; ++i) runs_of_star += "*a";
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {stars_before_miss, deep_path, false},
      {stars_before_hit, deep_path, true},
      {runs_of_star + "*b", long_segment, false},
      {runs_of_star + "*", long_segment, true},
      {stars_before_hit + "/" + runs_of_star + "*b", deep_path + "/" + long_segment, false},
      {stars_before_hit + "/" + runs_of_star, deep_path + "/" + long_segment, true},
  };
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.path);
    EXPECT_EQ(path_matches_glob(c.pattern, c.path), c.matches);
  }
  // One limit covers all six cases together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// The cases the language services' document patterns rely on.
TEST(PathGlob, DocumentPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"src", "src/a.ts", true},      {"src", "srcx/a.ts", false},          {"./src/", "src", true},
      {"src/**", "src", true},        {"src/**/*.ts", "src/a/b/c.ts", true}, {"*.ts", "a/b.ts", false},
      {"**/*.ts", "a/b.ts", true},    {"", "src", false},                   {"SRC", "src", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(path_matches_glob(c.pattern, c.path), c.matches);
  }
  EXPECT_TRUE(paths_overlap("src", "src/a"));
  EXPECT_FALSE(paths_overlap("src/a", "src/b"));
  EXPECT_TRUE(paths_overlap("src/*.ts", "src/x/y"));
  EXPECT_TRUE(paths_overlap("**/x", "any/path"));
}

TEST(TeamPathScopeTest, OverlapsByLiteralComponents) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"src/api", "src/api", true},        {"src/api", "src/api/routes.ts", true}, {"src/api", "src/web", false},
      {"src\\API\\", "./src/api/x", true}, {"src/*.ts", "src/a/b.ts", true},       {"*", "anything/else", true},
      {"src/apix", "src/api", false},      {" ./././src ", "/src/", true},
  };
  for (const auto& [a, b, overlap] : cases) EXPECT_EQ(paths_overlap(a, b), overlap) << a << " / " << b;
  EXPECT_EQ(normalise_scope_path("./Src/A/"), "src/a");
  EXPECT_EQ(normalise_scope_path("./"), "");
}

}  // namespace
}  // namespace qz::utils

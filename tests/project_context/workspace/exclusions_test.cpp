/*
 * Decides which workspace paths are left out and under what reason, and which relative paths are
 * acceptable at all. ExclusionRules combines built-in rules with the user's patterns. Each
 * classification that yields a reason also raises that reason's count, and record adds reasons
 * found by other means, so one object gathers the totals of a whole run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "project_context/workspace/exclusions.hpp"

namespace qz::project_context {
namespace {

TEST(ExclusionRulesTest, ClassifiesByTheFirstMatchingRule) {
  struct Case {
    std::string path;
    bool is_directory;
    std::optional<std::string> reason;
  };
  // Neighbouring rows differ in one detail that flips the result. "build" is excluded only as a
  // directory, folder names respect case (Pods, not pods), and project-context counts only at the
  // top. A README inside node_modules stays while the code beside it goes. Unicode spaces around a
  // path are trimmed before matching.
  const std::vector<Case> cases = {
      {"./.git/config", false, "vcs_internal"},
      {".github/workflows/ci.yml", false, std::nullopt},
      {"deploy/.env.production", false, "secret"},
      {"src/App.env.ts", false, std::nullopt},
      {"config/prod.env", false, "secret"},
      {"node_modules/pkg/README.md", false, std::nullopt},
      {"node_modules/pkg/index.js", false, "dependencies"},
      {"docs/.env", false, "secret"},
      {"CLAUDE.md", false, std::nullopt},
      {"docs/Readme.MD", false, std::nullopt},
      {"Build/x", false, std::nullopt},
      {"build", false, std::nullopt},
      {"build", true, "build_output"},
      {"a/secrets", false, std::nullopt},
      {"a/secrets/x", false, "secret"},
      {"Pods/x", false, "dependencies"},
      {"pods/x", false, std::nullopt},
      {"keys/id_rsa.pub", false, "secret"},
      {"project-context/v1/x", false, "app_data"},
      {"nested/project-context/v1/x", false, std::nullopt},
      {"web/app.min.js", false, "generated_vendor"},
      {"src/legacy", false, "user_glob"},
      {"src/legacy/old.c", false, "user_glob"},
      {"deep/down/retired", true, "user_glob"},
      {"top/retired.c", false, std::nullopt},
      {"pinned", false, "user_glob"},
      {"a/pinned", false, std::nullopt},
      {"./", false, std::nullopt},
      {"/", true, std::nullopt},
      {"\u00a0logs/x.log\u3000", false, "cache"},
      {"\u2003spare", false, "user_glob"},
  };
  ExclusionRules rules({"src/legacy/**", "retired", "/pinned", "   ", "///", "\u00a0spare\u2003"});
  for (const auto& c : cases) {
    const auto reason = rules.classify(c.path, c.is_directory);
    EXPECT_EQ(reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt, c.reason) << c.path;
  }
}

TEST(ExclusionRulesTest, CountsPerReasonInReasonOrder) {
  ExclusionRules rules;
  (void)rules.classify(".git/HEAD", false);
  (void)rules.classify("a.log", false);
  (void)rules.classify(".git/HEAD", false);
  (void)rules.classify("src/main.rs", false);
  // Adds to a count without classifying a path. The totals come back sorted by reason, not in the
  // order of the calls, and src/main.rs leaves no entry.
  rules.record("symlink");
  using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(rules.counts(), (Counts{{"cache", 1}, {"symlink", 1}, {"vcs_internal", 2}}));
}

TEST(ExclusionRulesTest, SafeRelativePaths) {
  const std::vector<std::pair<std::string, bool>> cases = {{"src\\main.rs", true}, {"/etc/passwd", false},
                                                           {"C:foo", false},       {"a/../b", false},
                                                           {"./", false},          {"a/./b", true},
                                                           {"  ", false},          {"\u00e9:foo", false},
                                                           {"\u00a0\u00a0", false}};
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_relative_path(path), safe) << path;
}

}  // namespace
}  // namespace qz::project_context

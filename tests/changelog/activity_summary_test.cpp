/*
 * Checks how a turn's recorded activity becomes a changelog summary. The files helper builds a
 * TurnActivity, build_activity_summary turns it into headline, description, category, details and
 * tools line, and the tests compare those texts exactly. Changed files or a commit hash drive the
 * headline; a turn with neither falls back to the closing message text. The last two tests cover
 * the commit-subject classifier and the time window in which a repeated entry counts as the same.
 */
#include "changelog/activity_summary.hpp"

#include <gtest/gtest.h>

namespace qz::changelog {
namespace {

// Pairs statuses[i] with paths[i], so statuses may be shorter than paths but not longer. Leaving
// it out gives a turn whose files are known without their kind of change.
TurnActivity files(std::vector<std::string> paths, std::vector<std::string> statuses = {}) {
  TurnActivity activity;
  for (std::size_t i = 0; i < statuses.size(); ++i) activity.name_status.emplace_back(statuses[i], paths[i]);
  // The move must follow the loop, which still reads paths.
  activity.changed_files = std::move(paths);
  return activity;
}

// One file keeps its full path, two are given by base name, and three or more are grouped by first
// directory. The verb is Add or Remove when the statuses agree, otherwise Update. With five files
// in src (2), lib, tests and the root, two groups are named and the other two files become "2
// more".
TEST(ActivitySummary, HeadlinesOfTurnsWithChanges) {
  const struct {
    TurnActivity activity;
    std::string headline;
  } cases[] = {
      {files({"src\\ui\\app.ts"}, {"M"}), "Update src\\ui\\app.ts"},
      {files({"docs/a.md", "docs/b.md"}, {"A", "A"}), "Add a.md and b.md"},
      {files({"docs/a.md", "docs/b.md"}, {"A", "D"}), "Update a.md and b.md"},
      {files({"x", "y"}, {"D", "D"}), "Remove x and y"},
      {files({"src/a.rs", "src/b.rs", "tests/t.rs", "x.md", "lib/c.rs"}),
       "Update src (2 files) + lib (1 file) + 2 more"},
      {files({"a/x.ts", "b/y.ts", "c/z.ts"}), "Update a (1 file) + b (1 file) + 1 more"},
      {files({"./x.ts", "README.md", "./y.ts"}), "Update . (2 files) + top-level (1 file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headline);
    EXPECT_EQ(build_activity_summary(c.activity, std::nullopt, "").headline, c.headline);
  }
}

TEST(ActivitySummary, TextsOfEachKindOfTurn) {
  auto one = files({"src\\ui\\app.ts"}, {"M"});
  one.lines_added = 12;
  one.lines_removed = 3;
  EXPECT_EQ(build_activity_summary(one, std::nullopt, ""),
            (ChangelogSummary{"Update src\\ui\\app.ts", "Recorded verified changes to 1 file(s) in this turn.", "git",
                              "\u2022 src\\ui\\app.ts", "1 verified file(s), +12 / -3 lines"}));
  // Per-file statistics add counts to the bullet, written with U+2212, while the tools line above
  // uses an ASCII minus.
  one.file_stats = {{"src\\ui\\app.ts", "M", 12, 3}};
  EXPECT_EQ(build_activity_summary(one, std::string("feat: x"), "").technical_details,
            "\u2022 src\\ui\\app.ts (+12 \u22123)");
  EXPECT_EQ(build_activity_summary(one, std::string("feat: x"), "").category, "feature");

  TurnActivity commit;
  commit.commit_hash = "4f2a9c1";
  EXPECT_EQ(build_activity_summary(commit, std::string("fix(parser): handle tabs"), ""),
            (ChangelogSummary{"Update commit 4f2a9c1", "Recorded the verified changes from commit `4f2a9c1`.", "bugfix",
                              "", "0 verified file(s), +0 / -0 lines"}));

  // With no files and no commit, the first non-blank line of the message becomes the headline,
  // without its line ending.
  const auto plan = build_activity_summary({}, std::nullopt, "\r\n   \nPlease look at the build\r\nthanks");
  EXPECT_EQ(plan.headline, "Please look at the build");
  EXPECT_EQ(plan.category, "plan");
  EXPECT_EQ(build_activity_summary({}, std::nullopt, " \n\t").headline, "Session progress update");
  const auto long_line = build_activity_summary({}, std::nullopt, std::string(300, 'a')).headline;
  EXPECT_EQ(long_line, std::string(160, 'a') + "\u2026");
}

// The word before a colon or parenthesis decides, whatever its case, and a bare "chore" is enough.
// "feat!" is not recognised and falls back to git, as does an empty subject.
TEST(ActivitySummary, CategoryFromCommitSubject) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "git"},
      {"   ", "git"},
      {"FEAT: x", "feature"},
      {"Tests(x): y", "test"},
      {"chore", "config"},
      {"feat!: x", "git"},
      {"Fix: crash", "bugfix"},
      {"Merge branch main", "git"},
      {"docs(readme): y", "docs"},
      {"refactor: z", "refactor"},
  };
  for (const auto& [subject, category] : cases) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(category_from_commit_subject(subject), category);
  }
}

TEST(ActivitySummary, RepeatWindow) {
  const std::string earlier = "2026-01-01T00:00:00+00:00";
  EXPECT_TRUE(within_repeat_window(earlier, "2026-01-01T00:05:00+00:00"));
  // The gap is 300.9 seconds and still counts, whereas 301 does not: fractions are dropped before
  // comparing with 300.
  EXPECT_TRUE(within_repeat_window(earlier, "2026-01-01T00:05:00.9+00:00"));
  EXPECT_FALSE(within_repeat_window(earlier, "2026-01-01T00:05:01Z"));
  // A clock running backwards by half a second truncates to zero and is accepted; a full second
  // back is not.
  EXPECT_TRUE(within_repeat_window(earlier, "2025-12-31T23:59:59.5Z"));
  EXPECT_FALSE(within_repeat_window(earlier, "2025-12-31T23:59:59Z"));
  EXPECT_FALSE(within_repeat_window("yesterday", earlier));
}

}  // namespace
}  // namespace qz::changelog

// The compiler's readings of a task text: its tokens, what it mentions, and
// what kind of task it is with how risky a change it asks for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/compiler/task_classification.hpp"
#include "project_context/compiler/task_reading.hpp"
#include "project_context/compiler/text_tokens.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(TextTokens, SplitsLowersAndDropsStopWordsAndSingleBytes) {
  struct Row {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Row> rows = {
      {"Fix the login_timeout in src/auth.rs (again)", {"again", "auth", "fix", "login_timeout", "rs", "src"}},
      {"a, b; c.", {}},
      {"Über-Größe", {"größe", "über"}},
      {"Build build BUILD", {"build"}},
      {"release 2 of rel2.1", {"rel2", "release"}},
  };
  for (const auto& row : rows) EXPECT_THAT(text_tokens(row.text), ElementsAreArray(row.tokens)) << row.text;
}

TEST(TextTokens, JaccardOfSortedLists) {
  EXPECT_FLOAT_EQ(token_jaccard({"a1", "b2", "c3"}, {"b2", "c3", "d4"}), 0.5F);
  EXPECT_FLOAT_EQ(token_jaccard({}, {}), 0.0F);
  EXPECT_FLOAT_EQ(token_jaccard({"x1"}, {"x1"}), 1.0F);
}

TEST(TaskClassification, ReadsCommandsErrorsPathsSymbolsAndKeywords) {
  const TaskClassification task = classify_task_text(
      "Run `npm test` and `foo` then `my script here`, not `./gradlew`\n"
      "$ cargo test --all\n"
      "> ls -la\n"
      "please run tests\n"
      "Error: connection refused\n"
      "thread 'main' panicked at src/lib.rs:10:5\n"
      "expected u32, found i64\n"
      "expected a value\n"
      "[Attached file: .\\src\\App.tsx] (see src/lib.rs:42), Cargo.lock .env release-1.2 https://x.io/a --force\n"
      "parseConfig user_id x86Arch Config MAX_SIZE HTTPSERVER getUser()");
  EXPECT_THAT(task.commands, ElementsAre("npm test", "my script here", "cargo test --all"));
  EXPECT_THAT(task.error_lines, ElementsAre("Error: connection refused", "thread 'main' panicked at src/lib.rs:10:5",
                                            "expected u32, found i64"));
  // The attachment comes first, normalised; the bare word keeps its own form.
  EXPECT_THAT(task.mentioned_paths, ElementsAre("src/App.tsx", "src/lib.rs", ".\\src\\App.tsx", "Cargo.lock", ".env"));
  EXPECT_THAT(task.symbols, ElementsAre("parseConfig", "user_id", "x86Arch", "getUser"));
}

// Each marker is found wherever it stands, also inside the text of an
// attachment it opened earlier.
TEST(TaskClassification, EveryAttachmentMarkerOpensAnAttachment) {
  const TaskClassification task = classify_task_text("[Attached file: [Attached file: my notes] done");
  EXPECT_THAT(task.mentioned_paths, ElementsAre("[Attached file: my notes", "my notes"));
}

// A command word counts behind any punctuation, typographic quotes
// included: only letters and numbers are left of the first word.
TEST(TaskClassification, CommandWordsBehindTypographicQuotes) {
  const TaskClassification task = classify_task_text("Try `\u00abgit\u00bb` first\n\u201cnpm test\u201d fails\n\u00e9tude ls\n");
  EXPECT_THAT(task.commands, ElementsAre("\u00abgit\u00bb", "\u201cnpm test\u201d fails"));
}

TEST(TaskClassification, EnvironmentsAndKeywords) {
  // Digits of another script are numbers too: "\u0662\u0660\u0662\u0664" is 2024.
  const TaskClassification task =
      classify_task_text("Deploy to Kubernetes in production 2024 \u0662\u0660\u0662\u0664, the one you should please");
  EXPECT_THAT(task.environments, ElementsAre("kubernetes", "production"));
  EXPECT_THAT(task.keywords, ElementsAre("deploy", "kubernetes", "production"));
}

TEST(TaskClassification, BlankTextKeepsItsTextAndNothingElse) {
  const TaskClassification task = classify_task_text(" \t ");
  EXPECT_EQ(task.task_text, " \t ");
  EXPECT_THAT(task.keywords, IsEmpty());
  EXPECT_THAT(task.mentioned_paths, IsEmpty());
}

TEST(TaskClassification, ExcerptsAreBoundedRedactedAndDistinct) {
  std::vector<std::string> excerpts;
  for (int i = 0; i < 10; ++i) push_task_excerpt(excerpts, "cargo test " + std::to_string(i % 9));
  EXPECT_EQ(excerpts.size(), kTaskExcerptLimit);
  std::vector<std::string> one;
  push_task_excerpt(one, std::string(300, 'x'));
  EXPECT_EQ(one.front().size(), kTaskExcerptChars);
  std::vector<std::string> secret;
  push_task_excerpt(secret, "curl -H 'Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz123456'");
  EXPECT_EQ(secret.front().find("sk-abcdefghijklmnopqrstuvwxyz123456"), std::string::npos);
}

TaskClassification task_with(std::string text, std::vector<std::string> paths = {}) {
  TaskClassification task = classify_task_text(text);
  task.mentioned_paths = std::move(paths);
  return task;
}

TEST(TaskReading, TypeAndRiskFromTheWordTables) {
  struct Row {
    std::string text;
    std::vector<std::string> paths;
    TaskType type;
    TaskRisk risk;
  };
  const std::vector<Row> rows = {
      {"Why does the build fail?", {}, TaskType::kDiagnose, TaskRisk::kLow},
      {"fix the flaky test", {}, TaskType::kFix, TaskRisk::kMedium},
      {"fix tests", {}, TaskType::kFix, TaskRisk::kMedium},
      {"explain the ui", {}, TaskType::kExplain, TaskRisk::kLow},
      {"   ", {}, TaskType::kMixed, TaskRisk::kLow},
      {"please rm -rf the build folder", {}, TaskType::kBuild, TaskRisk::kCritical},
      {"update the schema migration", {}, TaskType::kData, TaskRisk::kCritical},
      {"tidy up", {"readme.md"}, TaskType::kDocumentation, TaskRisk::kLow},
      {"fix the bug in delete", {"a/x/1.rs", "a/x/2.rs", "b/y/3.rs", "b/y/4.rs", "c/z/5.rs", "c/z/6.rs", "c/z/7.rs", "c/z/8.rs"},
       TaskType::kFix, TaskRisk::kHigh},
      {"fix the author field", {}, TaskType::kFix, TaskRisk::kMedium},
      // Backslashed paths are read as the folders they name: three areas.
      {"fix the bug", {"a\\x\\1.rs", "b\\y\\2.rs", "c\\z\\3.rs"}, TaskType::kFix, TaskRisk::kHigh},
  };
  for (const auto& row : rows) {
    const TaskReading reading = classify_task_type(task_with(row.text, row.paths));
    EXPECT_EQ(reading.type, row.type) << row.text;
    EXPECT_EQ(reading.risk, row.risk) << row.text;
  }
}

TEST(TaskReading, AreasOfPaths) {
  EXPECT_THAT(map_path_areas({"index.html", "libs/core/util.c", "packages/app", "src/agents/x.cpp", "docs/a.md"}),
              ElementsAre("agents", "documentation", "libs/core", "packages", "root"));
}

}  // namespace
}  // namespace qz::project_context

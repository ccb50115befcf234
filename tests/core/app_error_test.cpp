/*
 * Pins the texts and the variant order of AppError, and the early return of QZ_TRY. Errors are
 * built through the named factories or from an IoError or JsonError, then compared through
 * display(), the message form, and debug(), the form that shows the variant's name and fields. The
 * last test passes an error through two small functions to show that it arrives unchanged.
 */
#include "core/app_error.hpp"

#include <cerrno>

namespace qz {
namespace {

// Every variant shows its fixed prefix with the detail inserted as it is.
TEST(AppErrorTest, DisplayTexts) {
  struct Case {
    AppError error;
    std::string text;
  };
  // Empty, padded and multi-line details show that nothing is trimmed or escaped, so an empty
  // detail leaves the prefix with its trailing space. A JsonError built with a line and column
  // adds them to its text, while one from data() has none to add.
  const Case cases[] = {
      {AppError::claude_cli("boom"), "Claude CLI error: boom"},
      {AppError::session_not_found(""), "Session not found: "},
      {AppError::process_not_running(" s1 "), "Process not running for session:  s1 "},
      {AppError(IoError::custom("")), "IO error: "},
      {AppError(IoError::from_errno(ENOENT)), "IO error: No such file or directory (os error 2)"},
      {AppError(json::JsonError(json::JsonError::Category::kSyntax, "expected value", 1, 3)),
       "JSON parse error: expected value at line 1 column 3"},
      {AppError(json::JsonError::data("missing field `id`")), "JSON parse error: missing field `id`"},
      {AppError::send_failed("channel closed"), "Failed to send message: channel closed"},
      {AppError::file_system("x\ny"), "File system error: x\ny"},
      {AppError::database("Query failed: disk I/O error"), "Database error: Query failed: disk I/O error"},
      {AppError::terminal("gone"), "Terminal error: gone"},
      {AppError::effect_deadline_exceeded(), "Orchestration effect deadline elapsed before provider enqueue"},
      {AppError::budget_backpressure("r1", "s2", 3, "cost"),
       "Orchestration budget admission for r1/s2 attempt 3 is temporarily blocked by active cost reservations"},
      {AppError::budget_backpressure("r", "s", -4, "tokens"),
       "Orchestration budget admission for r/s attempt -4 is temporarily blocked by active tokens reservations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.display(), c.text) << "displaying twice must not change the text";
  }
}

// The install hint is one line and ends with the install command.
TEST(AppErrorTest, ClaudeNotFoundIsOneLineEndingInInstallCommand) {
  const std::string text = AppError::claude_not_found().display();
  EXPECT_TRUE(text.starts_with("Claude Code CLI not found. Install it from the Quillarbor Welcome screen, or run: "));
  EXPECT_TRUE(text.ends_with("| bash"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(AppErrorTest, VariantOrderAndDebugForms) {
  // Indexes count from zero in declaration order, so adding a variant ahead of one of these shifts
  // its number and fails here.
  EXPECT_EQ(AppError::claude_not_found().index(), 0u);
  EXPECT_EQ(AppError::terminal("t").index(), 9u);
  EXPECT_EQ(AppError::budget_backpressure("a", "b", 1, "c").index(), 11u);

  EXPECT_EQ(AppError::claude_not_found().debug(), "ClaudeNotFound");
  // Unlike display(), the debug form quotes the detail and escapes quotes inside it.
  EXPECT_EQ(AppError::session_not_found("a\"b").debug(), R"(SessionNotFound("a\"b"))");
  EXPECT_EQ(AppError::effect_deadline_exceeded().debug(), "OrchestrationEffectDeadlineExceeded");
  EXPECT_EQ(AppError::budget_backpressure("r1", "s2", 3, "cost").debug(),
            R"(OrchestrationBudgetBackpressure { run_id: "r1", step_id: "s2", attempt: 3, budget_kind: "cost" })");
  EXPECT_EQ(AppError(json::JsonError(json::JsonError::Category::kSyntax, "trailing characters", 2, 5)).debug(),
            R"(JsonParse(Error("trailing characters", line: 2, column: 5)))");
}

// Zero is refused as well as negative numbers.
Result<int> parse_positive(int v) {
  if (v <= 0) return fail(AppError::file_system("not positive"));
  return v;
}

Result<int> doubled(int v) {
  // On success n holds the value; on failure doubled() returns the error at once and the
  // multiplication is not reached. So 4 gives 8, and -1 gives the error of parse_positive.
  QZ_TRY(int n, parse_positive(v));
  return n * 2;
}

TEST(ResultTest, TryPropagatesTheFirstError) {
  EXPECT_EQ(*doubled(4), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "File system error: not positive");
}

}  // namespace
}  // namespace qz

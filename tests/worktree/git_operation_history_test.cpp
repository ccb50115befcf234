/*
 * Tests the stored history of git operations, from decoding the input record through recording to
 * listing. Recording trims and validates the input, refuses bad input with an exact message and
 * decides whether the operation can be recovered. Listing goes by repository path, newest first
 * and within limits. The fixture tests each use a fresh database in their own temporary folder.
 */
#include "worktree/operations/git_operation_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// A token that recording accepts: it says it is undoable and names the expected branch and commit.
// The refused token further down has the same fields, but with undoable false and those values
// empty.
constexpr const char* kUndoableToken =
    R"({"op":"commit","prevBranch":"main","prevSha":"abc","branchName":null,"undoable":true,)"
    R"("expectedBranch":"main","expectedSha":"def","branchSha":null})";

class GitOperationHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_main_database((dir_.path() / "main.db").string());
    ASSERT_THAT(opened, IsOk());
    database_.emplace(std::move(*opened));
  }

  // A valid record to which a test applies its own change. Being static, it can be called from the
  // lambda below that captures nothing.
  static RecordGitOperationInput input(std::string status = "succeeded") {
    return {.project_path = "/p", .operation = "commit", .status = std::move(status), .message = "Committed."};
  }

  // Declared before the database, so that it is destroyed after it and the file's folder outlasts
  // the open connection.
  qz::testing::ScopedTempDir dir_;
  std::optional<storage::Database> database_;
};

// The array form of the command's input: every one of the fourteen fields in
// its place, none left out at the end and none added.
TEST(RecordGitOperationInputRecord, ArrayFormHasExactlyTheFourteenFields) {
  // Left without its closing bracket so that each check can end it differently. The status "ok"
  // decodes although recording would refuse it: decoding looks at the shape, not at the allowed
  // values.
  const std::string thirteen = R"(["/p",null,null,"commit","ok","m",null,null,null,null,null,null,null)";
  EXPECT_FALSE(json::decode_text<RecordGitOperationInput>(thirteen + "]").has_value());
  const auto fourteen = json::decode_text<RecordGitOperationInput>(thirteen + R"(,"boom"])");
  ASSERT_TRUE(fourteen.has_value());
  EXPECT_EQ(fourteen->error_message, "boom");
  // Fifteen elements are refused even though the extra one is null.
  EXPECT_FALSE(json::decode_text<RecordGitOperationInput>(thirteen + R"(,null,null])").has_value());
}

TEST_F(GitOperationHistoryTest, RefusalsComeInTheirOrderAndStoreNothing) {
  struct Case {
    std::string name;
    RecordGitOperationInput input;
    std::string error;
  };
  // Starts from the valid input each time, so a case has only the faults it sets. The first one
  // sets two on purpose, to show which is reported.
  auto with = [](auto change) {
    RecordGitOperationInput in = input();
    change(in);
    return in;
  };
  // With its two quotes this text is exactly at the limit. The oversized case adds one more
  // character and is a single byte over.
  const std::string big(kMaxOperationJsonBytes - 2, 'x');
  const std::vector<Case> cases = {
      {"blank project beats blank operation", with([](auto& in) { in.project_path = "  "; in.operation = ""; }),
       "A Git operation record requires a project path"},
      {"blank operation", with([](auto& in) { in.operation = " \t"; }),
       "A Git operation record requires an operation name"},
      {"status is case sensitive", with([](auto& in) { in.status = "Succeeded"; }),
       "Git operation status must be 'succeeded' or 'failed'"},
      {"oversized proof", with([&](auto& in) { in.before_proof_json = "\"" + big + "x\""; }),
       "Before-state proof is too large to persist safely"},
      {"invalid after proof", with([](auto& in) { in.after_proof_json = "{"; }),
       "After-state proof is not valid JSON: EOF while parsing an object at line 1 column 1"},
      {"token that is not a token", with([](auto& in) { in.undo_token_json = R"({"op":"x"})"; }),
       "Recovery token is not a supported undoable Git token"},
      {"token that cannot be undone",
       with([](auto& in) {
         in.undo_token_json = R"({"op":"commit","prevBranch":null,"prevSha":"","branchName":null,"undoable":false,)"
                              R"("expectedBranch":null,"expectedSha":null,"branchSha":null})";
       }),
       "Recovery token is not a supported undoable Git token"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(record_git_operation(*database_, c.input, 1), HasError(c.error)) << c.name;
  }
  // All cases but the first keep the project "/p", so a row left behind by one of them would be
  // listed here.
  EXPECT_THAT(list_git_operations(*database_, "/p", std::nullopt), ::testing::Optional(::testing::IsEmpty()));
}

TEST_F(GitOperationHistoryTest, StoresTrimmedRecordsAndDecidesRecoverability) {
  // Spaces around the status are trimmed before it is compared, while its case is not forgiven, as
  // the refusals above show.
  RecordGitOperationInput recoverable = input(" succeeded ");
  recoverable.undo_token_json = kUndoableToken;
  recoverable.before_proof_json = "\"" + std::string(kMaxOperationJsonBytes - 2, 'x') + "\"";  // exactly the limit
  // A blank session id is stored as absent, not as an empty text.
  recoverable.session_id = "  ";
  auto stored = record_git_operation(*database_, recoverable, 1000);
  ASSERT_THAT(stored, IsOk());
  EXPECT_EQ(stored->status, "succeeded");
  EXPECT_EQ(stored->recovery_status, "available");
  // No repository path was given, so the project path takes its place.
  EXPECT_EQ(stored->repository_path, "/p");
  EXPECT_EQ(stored->session_id, std::nullopt);
  EXPECT_EQ(stored->created_at, 1000);

  RecordGitOperationInput failed = input("failed");
  failed.undo_token_json = kUndoableToken;  // kept, but a failed operation is no recovery point
  // This becomes the key it is listed under, although its project path is still "/p".
  failed.repository_path = "/p/worktree";
  auto kept = record_git_operation(*database_, failed, 2000);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->recovery_status, "unavailable");

  RecordGitOperationInput blank_token = input();
  // A blank token counts as no token and not as a malformed one, so the record is stored, only
  // without recovery.
  blank_token.undo_token_json = "   ";
  auto without = record_git_operation(*database_, blank_token, 3000);
  ASSERT_THAT(without, IsOk());
  EXPECT_EQ(without->undo_token_json, std::nullopt);
  EXPECT_EQ(without->recovery_status, "unavailable");

  // Listed by repository key, newest first: the failed one lives under its worktree.
  auto listed = list_git_operations(*database_, " /p ", std::nullopt);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  // Whole records are compared, so listing must return each field as recording returned it. The
  // order 3000 then 1000 shows newest first, with the failed record of 2000 left out.
  EXPECT_EQ((*listed)[0], *without);
  EXPECT_EQ((*listed)[1], *stored);
  auto under_worktree = list_git_operations(*database_, "/p/worktree", std::nullopt);
  ASSERT_THAT(under_worktree, IsOk());
  ASSERT_EQ(under_worktree->size(), 1u);
  EXPECT_EQ((*under_worktree)[0], *kept);
}

TEST_F(GitOperationHistoryTest, ListLimitsAreKeptWithinBounds) {
  // One record more than the upper bound of 500, so that an unbounded list would show.
  for (int i = 0; i < 501; ++i) ASSERT_THAT(record_git_operation(*database_, input(), i), IsOk());
  // No limit means 100, zero is raised to 1, 7 is taken as it is and 10000 is cut to 500.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::size_t>> cases = {
      {std::nullopt, 100}, {0, 1}, {7, 7}, {10000, 500}};
  for (const auto& [limit, expected] : cases) {
    auto listed = list_git_operations(*database_, "/p", limit);
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(listed->size(), expected) << (limit ? std::to_string(*limit) : "none");
  }
  // A blank path is an error here and does not give an empty list.
  EXPECT_THAT(list_git_operations(*database_, " ", std::nullopt), HasError("A project path is required"));
}

}  // namespace
}  // namespace qz::worktree

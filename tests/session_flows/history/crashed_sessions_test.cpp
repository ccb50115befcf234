/*
 * Checks the choice of which rows to retire when several session rows name the same worktree and
 * branch. A table gives each case a list of rows and the indices that twins_to_retire must return
 * for it. The rows start from one plain worktree row and differ in the field under test, so that
 * field alone decides.
 */
#include "session_flows/history/crashed_sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qz::session_flows {
namespace {

using ::testing::ElementsAreArray;

// Leaves the last-seen and last-finished instants and the stored-messages flag at their defaults,
// so two plain twins tie on them and on created_at.
storage::PersistedSession twin(std::string path, std::string branch) {
  storage::PersistedSession row;
  row.isolation = "worktree";
  row.worktree_path = std::move(path);
  row.branch = std::move(branch);
  row.created_at = "2026-01-01";
  return row;
}

// Which twin a worktree keeps: messages first, then the three instants,
// absent below present and a prefix below its extensions; full ties keep the
// later candidate; rows without a usable key are never grouped.
TEST(CrashedSessionTwins, RankingKeepsTheTwinWithTheLiveTranscript) {
  struct Case {
    const char* name;
    std::vector<storage::PersistedSession> rows;
    std::vector<std::size_t> retired;
  };
  // Takes the row by value and changes the copy, so base stays the same for all cases.
  auto with = [](storage::PersistedSession row, auto change) {
    change(row);
    return row;
  };
  const auto base = twin("/w", "b");
  const Case cases[] = {
      {"messages beat a later sighting",
       {with(base, [](auto& r) { r.last_seen_at = "2026-09"; }), with(base, [](auto& r) { r.has_stored_messages = true; })},
       {0}},
      {"seen beats unseen", {with(base, [](auto& r) { r.last_seen_at = "2026-01"; }), base}, {1}},
      {"prefix is smaller",
       {with(base, [](auto& r) { r.last_finished_at = "2026-01-01T00"; }),
        with(base, [](auto& r) { r.last_finished_at = "2026-01-01"; })},
       {1}},
      {"created_at decides last", {with(base, [](auto& r) { r.created_at = "2026-02"; }), base}, {1}},
      {"full tie keeps the later one", {base, base, base}, {0, 1}},
      {"trimmed keys are equal", {twin(" /w", "b\n"), twin("/w", "b")}, {0}},
      {"other isolation never groups", {with(base, [](auto& r) { r.isolation = "shared"; }), base}, {}},
      {"blank branch never groups", {twin("/w", " "), twin("/w", " ")}, {}},
      {"different branches", {twin("/w", "a"), twin("/w", "b")}, {}},
  };
  // The indices are compared in order: three equal rows give 0 then 1, and row 2 stays.
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_THAT(twins_to_retire(test_case.rows), ElementsAreArray(test_case.retired));
  }
}

}  // namespace
}  // namespace qz::session_flows

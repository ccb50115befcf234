// The shared-board bindings on a real main database: what an update keeps,
// the folder one board reserves, which states guard a folder, and the
// removal after unsharing.

#include "storage/records/shared_board_bindings.hpp"

#include <gtest/gtest.h>

#include "storage/query/query.hpp"
#include "support/session_database.hpp"

namespace qz::storage {
namespace shared_board_bindings_test {

// Builds an owner binding that the store accepts, with both times at 100. Tests change single
// fields from there, so a refusal can be traced to the field that was changed.
SharedTaskBoardBinding binding(std::string id, std::string path, std::string state = "active") {
  SharedTaskBoardBinding b;
  b.shared_project_id = std::move(id);
  b.board_path = std::move(path);
  b.board_title = "Board";
  b.role = "owner";
  b.state = std::move(state);
  b.created_at = 100;
  b.updated_at = 100;
  return b;
}

TEST(SharedBoardBindings, AnUpdateKeepsCreatedAtAndAFolderHoldsOneBoard) {
  qz::testing::SessionDatabase db;
  Database& database = *db.database();
  ASSERT_TRUE(upsert_shared_task_board(database, binding("b-1", "/repo")).has_value());
  auto changed = binding("b-1", "/repo", "paused");
  // Both times are set to 900 to tell them apart after the update: created_at must still read 100,
  // while updated_at must become 900.
  changed.created_at = 900;
  changed.updated_at = 900;
  changed.board_title = "Renamed";
  ASSERT_TRUE(upsert_shared_task_board(database, changed).has_value());
  ASSERT_TRUE(upsert_shared_task_board(database, binding("b-0", "/other")).has_value());

  // The folder /repo is already held by b-1, and its paused state does not free it for another
  // board.
  auto taken = upsert_shared_task_board(database, binding("b-2", "/repo"));
  ASSERT_FALSE(taken.has_value());
  // Checks just the prefix, because the rest of the message comes from the database.
  EXPECT_NE(taken.error().display().find("Upsert shared_task_board failed: "), std::string::npos);
  // The folder is free and the id is new, so the schema version is the one reason left for a
  // refusal.
  auto old_kind = binding("b-3", "/third");
  old_kind.schema_version = 3;
  EXPECT_EQ(upsert_shared_task_board(database, old_kind).error().display(),
            "Database error: Only task-sync-v2 shared boards can be stored locally.");

  auto rows = load_shared_task_boards(database);
  ASSERT_TRUE(rows.has_value());
  // Two rows show that neither refused binding was stored.
  ASSERT_EQ(rows->size(), 2u);
  // b-0 was added later and has the smaller id, so it is the update time, 900 against 100, that
  // puts b-1 first.
  EXPECT_EQ((*rows)[0].shared_project_id, "b-1");  // newest first
  EXPECT_EQ((*rows)[0].created_at, 100);
  EXPECT_EQ((*rows)[0].updated_at, 900);
  EXPECT_EQ((*rows)[0].board_title, "Renamed");
  EXPECT_EQ((*rows)[1].shared_project_id, "b-0");
}

TEST(SharedBoardBindings, OnlyALiveBindingGuardsItsExactFolder) {
  qz::testing::SessionDatabase db;
  Database& database = *db.database();
  const std::pair<const char*, bool> states[] = {
      {"key_pending", true}, {"active", true}, {"paused", true}, {"left", false}, {"revoked", false}};
  for (const auto& [state, guarded] : states) {
    // The same id is written again each time, so a single row passes through the five states.
    ASSERT_TRUE(upsert_shared_task_board(database, binding("b-1", "/Work/Repo", state)).has_value());
    EXPECT_EQ(board_path_is_sync_guarded(database, "/Work/Repo").value(), guarded) << state;
  }
  // The loop ended with revoked, which guards nothing. The binding must be active again, or the
  // false answers below would say nothing about the paths.
  ASSERT_TRUE(upsert_shared_task_board(database, binding("b-1", "/Work/Repo", "active")).has_value());
  // The match is exact: a different case, a trailing slash or a blank path does not count as the
  // guarded folder.
  for (const char* other : {"/work/repo", "/Work/Repo/", "", "  "}) {
    EXPECT_FALSE(board_path_is_sync_guarded(database, other).value()) << other;
  }
}

TEST(SharedBoardBindings, UnsharingRemovesTheOwnerBindingAndTheBoardsRowsOnly) {
  qz::testing::SessionDatabase db;
  Database& database = *db.database();
  ASSERT_TRUE(upsert_shared_task_board(database, binding("b-1", "/repo")).has_value());
  // Board b-9 has a cursor but no binding. It is there to show that the removal leaves rows of
  // other boards alone.
  db.sql(
      "INSERT INTO task_sync_cursors (shared_project_id, updated_at) VALUES ('b-1', 1), ('b-9', 1);"
      "INSERT INTO task_sync_actor_sequences VALUES ('b-1', 'd', 4);");
  auto editor = binding("b-1", "/repo");
  editor.role = "editor";
  // Both refusals come before the successful call and must leave the stored binding in place:
  // first the role passed in is not owner, then its folder differs from the stored /repo.
  EXPECT_EQ(remove_unshared_owner_binding(database, editor).error().display(),
            "Database error: Only an owner binding can be removed after unsharing.");
  EXPECT_EQ(remove_unshared_owner_binding(database, binding("b-1", "/moved")).error().display(),
            "Database error: The local owner board binding changed before unsharing could finish.");
  ASSERT_TRUE(remove_unshared_owner_binding(database, binding("b-1", "/repo")).has_value());
  EXPECT_TRUE(load_shared_task_boards(database).value().empty());
  // Packs two counts into one number, cursors in the tens and actor sequences in the units. Before
  // the removal it would be 21; afterwards one cursor and no sequence give 10.
  auto left = database.with_connection([](Connection& connection) -> Result<std::int64_t> {
    return with_context(query_one_value(connection,
                                        "SELECT (SELECT COUNT(*) FROM task_sync_cursors) * 10 + "
                                        "(SELECT COUNT(*) FROM task_sync_actor_sequences)",
                                        &Row::int64),
                        "");
  });
  EXPECT_EQ(left.value(), 10);  // only the other board's cursor
}

}  // namespace shared_board_bindings_test
}  // namespace qz::storage

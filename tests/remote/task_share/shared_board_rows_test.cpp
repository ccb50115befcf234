// The check a stored binding passes before a command trusts it.

#include <gtest/gtest.h>

#include <functional>

#include "remote/task_share/shared_board_rows.hpp"

namespace qz::remote {
namespace shared_board_rows_test {

// A valid editor binding: its path is "shared-board:" followed by its own project id. The title's
// outer spaces are deliberate input, and the epoch, sequence and protocol keep defaults that must
// pass as they stand.
storage::SharedTaskBoardBinding editor_row() {
  storage::SharedTaskBoardBinding row;
  row.shared_project_id = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
  row.board_path = "shared-board:5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
  row.board_title = "  Board  ";
  row.role = "editor";
  row.state = "key_pending";
  return row;
}

// Each row breaks one rule of an otherwise valid row and expects that rule's sentence. Where a
// change breaks two rules, the expected text shows which is checked first.
TEST(SharedBoardRow, EachRuleRefusesWithItsOwnSentenceInOrder) {
  struct Case {
    const char* name;
    std::function<void(storage::SharedTaskBoardBinding&)> change;
    std::string expected;  // empty: accepted
  };
  // The braced, upper-case id is accepted with the path unchanged, so the path is compared with
  // the canonical id and not the stored spelling. The blank path also differs from the editor's
  // synthetic path, yet the blank sentence wins, so that check runs first. U+3000 counts as blank
  // there.
  const Case cases[] = {
      {"as stored", [](auto&) {}, ""},
      {"braced id, path of its canonical form",
       [](auto& r) { r.shared_project_id = "{5B0C7D2E-8F1A-4C3B-9D6E-0A1B2C3D4E5F}"; }, ""},
      {"id", [](auto& r) { r.shared_project_id = "board-1"; }, "Shared project id must be a UUID"},
      {"role", [](auto& r) { r.role = "viewer"; }, "Shared board role must be owner or editor"},
      {"state", [](auto& r) { r.state = "verification_pending"; }, "Shared board state is invalid"},
      {"blank path", [](auto& r) { r.board_path = " \u3000"; }, "Shared board path must not be empty"},
      {"title of 201", [](auto& r) { r.board_title = std::string(201, 't'); }, "Shared board title is invalid"},
      {"title of 200 two-byte characters",
       [](auto& r) {
         // 200 two-byte characters take 400 bytes and still pass, while 201 ASCII letters fail, so
         // the title limit counts characters and not bytes.
         r.board_title.clear();
         for (int i = 0; i < 200; ++i) r.board_title += "\u00e9";
       },
       ""},
      {"editor path", [](auto& r) { r.board_path = "/repo"; },
       "An editor board must use its synthetic shared-board path"},
      {"owner path",
       [](auto& r) {
         // The role changes along with the path because only an editor is held to the synthetic
         // path; an owner's board may sit at an ordinary folder path.
         r.role = "owner";
         r.board_path = "/repo";
       },
       ""},
      {"epoch", [](auto& r) { r.key_epoch = 0; }, "Shared board epoch values are invalid"},
      {"sequence", [](auto& r) { r.last_server_sequence = -1; }, "Shared board epoch values are invalid"},
      {"protocol", [](auto& r) { r.protocol_version = "task-sync-v1"; }, "Shared board protocol metadata is invalid"},
  };
  for (const Case& c : cases) {
    auto row = editor_row();
    c.change(row);
    auto checked = validate_shared_board_row(row);
    EXPECT_EQ(checked.has_value() ? std::string() : checked.error(), c.expected) << c.name;
  }
}

}  // namespace shared_board_rows_test
}  // namespace qz::remote

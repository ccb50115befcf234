#pragma once
// The task-list commands on a folder bound to a shared board: a save, a
// status change, a reorder or a delete becomes signed, encrypted operations
// queued in the board's outbox, committed with the board's new state and
// the folder's rewritten rows in one transaction (a later flush sends
// them). A folder on no board answers "not shared" and the caller writes
// its own table. Nothing here waits on the network but the owner check of
// an assignment.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/task_share/membership/task_share_context.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct SharedBoardEdit {
  bool shared = false;
  std::optional<project_tasks::ProjectTask> row;  // the task as the board saved it
};

// An edit of one task (create, restore, fields, workflow, assignment,
// files) as the board's operations. A save that changes nothing the board
// holds sends, reserves and writes nothing and answers the stored row; the
// row's own columns (its order, the session that completed it) are never
// taken from an edit.
boost::asio::awaitable<Result<SharedBoardEdit, std::string>> require_v2_board(
    TaskShareContext context, std::shared_ptr<storage::Database> database, project_tasks::ProjectTask task,
    std::int64_t now);

// A new order of the folder's tasks: a single move is one operation; when
// no key fits between the neighbours the board is renumbered, one operation
// per changed position in id order. `shared` false: not a board folder.
boost::asio::awaitable<Result<bool, std::string>> reorder_on_shared_board(TaskShareContext context,
                                                                          std::shared_ptr<storage::Database> database,
                                                                          std::string board_path,
                                                                          std::vector<std::string> ordered_ids,
                                                                          std::int64_t now);

// A tombstone operation; the row disappears. False when the task is not on
// a board folder.
boost::asio::awaitable<Result<bool, std::string>> delete_on_shared_board(TaskShareContext context,
                                                                         std::shared_ptr<storage::Database> database,
                                                                         std::string task_id, std::int64_t now);

}  // namespace qz::remote

#pragma once
// SpecWriterService: what the spec writer's commands call that reach the main
// database or the repository mutation guard, one service registered among the
// managed state objects and built on the open main database. It owns the
// table of the spec writer's hidden helper sessions and shares it: the
// session core's create and close arms take it from the registry and the
// turn bookkeeping asks it through AppState.
//
// The spec_writer folder: the spec store under `docs/specs/` (`spec_store`)
// with its decision note (`spec_to_note`) and the path extraction
// (`spec_paths`); the project folder rules (`project_tree`), its walks
// (`project_walks`), the file excerpts (`project_excerpts`) and the project
// context (`spec_context`); the action parity check (`action_parity`), its
// answer to the interface (`parity_verification`) and its landmine task
// (`parity_landmines`); the recovery landmines and the Session Plan repair
// (`recovery_landmines`, `session_plan_repair`); the verification workflow in
// CLAUDE.md (`verification_workflow`); the task board (`task_board`); the
// fixed texts and small text helpers (`spec_writer_texts`,
// `spec_writer_text`); the hidden helper sessions: their table
// (`spec_writer_sessions`), their start, publication, sidecars and close
// (`spec_writer_create`, `spec_writer_publication`, `spec_writer_sidecars`,
// `spec_writer_close`, which work on the session core's live agents through
// its door, sessions::SessionCore, and are called by the session core's
// arms).
//
// What the service keeps between calls: the database and the helper sessions'
// table, a leaf under its own lock held for one set operation. The verbs take
// no lock of the service, so it needs no strand: they meet only in the
// database, the repository mutation guard of the project and the recall
// vault's lock.
//
// The task board's database work runs on the blocking pool; a job that does
// not complete answers its join failure's text, as do the file work of the
// spec store and the verification workflow. The project context never fails
// (a job that does not complete answers the context without recall notes).

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "documentation/spec_writer/action_parity.hpp"
#include "documentation/spec_writer/session_plan_repair.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

class SpecWriterService {
 public:
  explicit SpecWriterService(storage::Database& database);
  SpecWriterService(const SpecWriterService&) = delete;
  SpecWriterService& operator=(const SpecWriterService&) = delete;

  // The hidden helper sessions' table, for the registry and AppState.
  [[nodiscard]] const std::shared_ptr<SpecWriterSessions>& sessions() const { return sessions_; }

  // The spec store's writes, under the repository mutation guard; a save
  // answers the saved file's path.
  boost::asio::awaitable<Result<std::string, std::string>> save_spec(std::string project_path, std::string filename,
                                                                     std::string content, bool overwrite);
  boost::asio::awaitable<Result<void, std::string>> delete_spec(std::string project_path, std::string filename);

  // The project context with its recall section.
  boost::asio::awaitable<std::string> gather_context(std::string project_path);
  // The parity verdicts; the failed ones then go to the landmine task.
  boost::asio::awaitable<Result<std::vector<ActionParityResult>, std::string>> check_action_parity(
      std::string project_root, std::vector<ActionParityRequest> actions);
  // The Session Plan repair with the landmines on the spec's paths.
  boost::asio::awaitable<Result<SessionPlanRecovery, std::string>> recover_session_plan(
      SessionPlanRepairRequest request);
  // "added" or "already_exists".
  boost::asio::awaitable<Result<std::string, std::string>> add_verification_workflow(std::string project_path);

  // The task board.
  boost::asio::awaitable<Result<std::optional<std::string>, std::string>> load_task_board(std::string project_path);
  boost::asio::awaitable<Result<void, std::string>> save_task_board(std::string project_path, std::string state_json);
  boost::asio::awaitable<Result<void, std::string>> archive_task_plan(std::string plan_id);
  boost::asio::awaitable<Result<void, std::string>> delete_task_plan(std::string plan_id);

 private:
  storage::Database& database_;
  std::shared_ptr<SpecWriterSessions> sessions_ = std::make_shared<SpecWriterSessions>();
};

}  // namespace qz::documentation

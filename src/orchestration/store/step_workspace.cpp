/*
 * Ties a running version 2 attempt to the worktree and branch of its session, and checks whether a
 * finished managed worktree may be finalized. Binding has three phases: read the path texts under
 * the store lock, resolve them on disk without it, then open a transaction that repeats the reads
 * and compares them before it trusts the resolved paths. The attempt, the frozen plan, the managed
 * owner and the session row must all agree before the row is written. The finalization check only
 * reads: it looks for the settled owner and compares the request with the recorded merge result.
 */
#include "orchestration/store/step_workspace.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Used for the early read and for the transaction, so a lock failure in either phase carries the
// same text.
constexpr std::string_view kBindLock = "Lock V2 workspace binding failed";

// The columns of a session row that describe its checkout. The optional ones may be null in the
// database, while a null status makes decoding fail.
struct SessionWorkspace {
  std::optional<std::string> project_path;
  std::optional<std::string> isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::string status;
};

// Reads by position, so the indexes must follow the column order of the SELECT in the function
// below.
Result<SessionWorkspace, storage::SqlError> decode_session_workspace(const storage::Row& row) {
  SessionWorkspace out;
  QZ_TRY(out.project_path, row.optional_text(0));
  QZ_TRY(out.isolation, row.optional_text(1));
  QZ_TRY(out.worktree_path, row.optional_text(2));
  QZ_TRY(out.branch, row.optional_text(3));
  QZ_TRY(out.status, row.text(4));
  return out;
}

// A missing session is a successful empty result, which leaves callers to decide what it means;
// only a database error fails.
Result<std::optional<SessionWorkspace>> read_session_workspace(storage::Connection& connection,
                                                               std::string_view session_id) {
  auto row = storage::query_optional_row(
      connection, "SELECT project_path, isolation, worktree_path, branch, status FROM sessions WHERE id = ?1",
      decode_session_workspace, session_id);
  if (!row) return fail(orchestration_sqlite_error("Read authoritative session workspace failed", row.error()));
  return std::move(*row);
}

// The path texts the binding compares, as read, and their canonical forms
// (each resolved on disk, outside the lock).
struct PathTexts {
  // The equality below covers every member, so a text added here also takes part in the test for
  // concurrent change.
  std::string run_project;
  std::optional<std::string> session_project;
  std::optional<std::string> session_worktree;  // trimmed
  std::optional<std::string> bound_worktree;
  [[nodiscard]] bool operator==(const PathTexts&) const = default;
};

// Keeps each resolution next to the texts it came from. The results stay separate because a
// failure matters only where that path is needed: on a first binding the bound worktree has no
// path at all, and that must not stop the operation.
struct ResolvedPaths {
  PathTexts texts;
  Result<std::string, std::string> run_project = std::unexpected(std::string());
  Result<std::string, std::string> session_project = std::unexpected(std::string());
  Result<std::string, std::string> session_worktree = std::unexpected(std::string());
  Result<std::string, std::string> bound_worktree = std::unexpected(std::string());
};

// Null stays null, but a text of white space becomes an empty string: "  /w/a " gives "/w/a" and "
// " gives "". The caller has to refuse the empty one.
std::optional<std::string> trimmed_path_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// Called once before the paths are resolved and once inside the binding transaction. Both calls
// must read and trim in the same way, or unchanged rows would look changed. A missing session is
// no error here; its texts stay empty and the transaction reports it.
Result<PathTexts> read_path_texts(storage::Connection& connection, std::string_view run_id, std::string_view step_id,
                                  std::int64_t attempt, std::string_view session_id) {
  PathTexts texts;
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  texts.run_project = run.project_path;
  QZ_TRY(const std::optional<SessionWorkspace> session, read_session_workspace(connection, session_id));
  if (session) {
    texts.session_project = session->project_path;
    texts.session_worktree = trimmed_path_text(session->worktree_path);
  }
  auto bound = storage::query_optional_value(
      connection,
      "SELECT worktree_path FROM orchestration_step_attempts WHERE run_id = ?1 AND node_id = ?2 AND attempt = ?3",
      &storage::Row::optional_text, run_id, step_id, attempt);
  // Absence has two layers here: no such attempt row, or a row whose worktree is null. Both leave
  // the text empty.
  if (bound && bound->has_value()) texts.bound_worktree = **bound;
  return texts;
}

// Touches the disk and not the database. It does not fail itself; each outcome is stored for the
// transaction to judge.
ResolvedPaths resolve_paths(PathTexts texts) {
  ResolvedPaths out;
  auto resolve = [](const std::optional<std::string>& path) -> Result<std::string, std::string> {
    // Turns a missing text into an ordinary failure, so a later message can read "cannot
    // canonicalize managed session project: no path".
    if (!path) return std::unexpected(std::string("no path"));
    return canonical_utf8_path(*path);
  };
  out.run_project = canonical_utf8_path(texts.run_project);
  out.session_project = resolve(texts.session_project);
  out.session_worktree = resolve(texts.session_worktree);
  out.bound_worktree = resolve(texts.bound_worktree);
  // Moved last, because the calls above still read from it.
  out.texts = std::move(texts);
  return out;
}

// Turns a stored resolution failure into a request error at the point where the path is needed,
// naming the path in the message.
Result<std::string> canonical_or(const Result<std::string, std::string>& path, std::string_view what) {
  if (!path) return fail(invalid_orchestration_request(fmt::format("cannot canonicalize {}: {}", what, path.error())));
  return *path;
}

// Checks the binding from the outside in: run, attempt, admission, plan node, managed owner,
// session and finally paths. Nothing is written until all of these have passed, and each refusal
// says which one did not hold.
Result<OrchestrationStepAttempt> bind_in_transaction(storage::Connection& connection, std::string_view run_id,
                                                     std::string_view step_id, std::int64_t attempt,
                                                     std::string_view session_id, const ResolvedPaths& paths,
                                                     const time::Clock& clock) {
  // Used only in messages; attempt 2 of step "build" in run "r7" reads "r7/build/2".
  const std::string owner = fmt::format("{}/{}/{}", run_id, step_id, attempt);
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("authoritative workspace binding is available only for V2 runs"));
  if (run.status != OrchestrationRunStatus::kRunning) {
    return fail(invalid_orchestration_request(
        fmt::format("workspace binding requires a running run, found {}", run_status_text(run.status))));
  }
  // The named attempt and the latest one are read separately so that a stale caller gets a clear
  // answer: if attempt 1 is named after a retry opened attempt 2, the binding is refused.
  QZ_TRY(const OrchestrationStepAttempt current, read_step_attempt(connection, run_id, step_id, {true, attempt}));
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, step_id, {}));
  if (latest.attempt != attempt) {
    return fail(invalid_orchestration_request(fmt::format(
        "workspace binding attempt {} is stale for {}; latest attempt is {}", attempt, step_id, latest.attempt)));
  }
  if (current.status != OrchestrationStepStatus::kRunning) {
    return fail(invalid_orchestration_request(
        fmt::format("workspace binding requires a running attempt, found {}", step_status_text(current.status))));
  }
  // A null session in the row is unequal to any given id, so an attempt without a session is
  // refused here too.
  if (current.session_id != session_id) {
    return fail(
        invalid_orchestration_request(fmt::format("session {} is not the durable binding for {}", session_id, owner)));
  }
  // The comparison in SQL yields 0 or 1, so only the fact of admission is read and not its time.
  auto admitted = storage::query_one_value(
      connection, "SELECT budget_admitted_at IS NOT NULL FROM orchestration_step_attempts WHERE id = ?1",
      &storage::Row::int64, current.id);
  if (!admitted) return fail(orchestration_sqlite_error("Read V2 workspace budget admission failed", admitted.error()));
  if (*admitted == 0) {
    return fail(invalid_orchestration_request(
        fmt::format("workspace binding attempt {} for {} has no durable budget admission", attempt, step_id)));
  }
  // The need for a worktree is taken from the frozen plan, not from the session, so a session
  // cannot give a workspace to a step that was not planned with one.
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, step_id));
  const json::Value* workspace = node->find("workspace");
  const json::Value* isolation = workspace != nullptr ? workspace->find("isolation") : nullptr;
  // A node with no workspace, no isolation or an isolation that is not text ends as false and is
  // refused below.
  const bool worktree_task = frozen_node_kind(*node) == "agent_task" && isolation != nullptr &&
                             isolation->as_string() != nullptr && *isolation->as_string() == "worktree";
  if (!worktree_task) {
    return fail(invalid_orchestration_request(
        fmt::format("workspace binding requires a frozen worktree agent task, found {}", step_id)));
  }
  // Looks up by session alone and compares the owner in the SELECT list. That separates the three
  // outcomes: no row means no owner, false means another or a settled owner, true means this
  // attempt still owns the session.
  auto record = storage::query_optional_row(
      connection,
      "SELECT run_id = ?2 AND step_id = ?3 AND attempt = ?4 AND purpose = 'agent_turn' AND settled_at IS NULL FROM "
      "orchestration_managed_sessions WHERE session_id = ?1",
      [](const storage::Row& row) { return row.boolean(0); }, session_id, run_id, step_id, attempt);
  if (!record) return fail(orchestration_sqlite_error("Read V2 workspace managed owner failed", record.error()));
  if (!record->has_value()) {
    return fail(
        invalid_orchestration_request(fmt::format("session {} has no durable orchestration owner", session_id)));
  }
  if (!**record) {
    return fail(invalid_orchestration_request(
        fmt::format("session {} has a different or settled orchestration owner", session_id)));
  }
  QZ_TRY(const std::optional<SessionWorkspace> session, read_session_workspace(connection, session_id));
  if (!session) return fail(invalid_orchestration_request(fmt::format("managed session {} was not found", session_id)));
  // A null isolation also differs from "worktree". The session must be connected or starting;
  // every other status is refused.
  if (session->isolation != "worktree" || (session->status != "connected" && session->status != "starting")) {
    return fail(
        invalid_orchestration_request(fmt::format("managed session {} is not an active worktree session", session_id)));
  }
  const std::optional<std::string> worktree = trimmed_path_text(session->worktree_path);
  const std::optional<std::string> branch = trimmed_path_text(session->branch);
  // Null and blank are treated alike, since trimming turns blank text into an empty string.
  if (!worktree || worktree->empty()) {
    return fail(invalid_orchestration_request("managed session has no authoritative worktree path"));
  }
  if (!branch || branch->empty())
    return fail(invalid_orchestration_request("managed session has no authoritative branch"));
  // The paths were resolved from these texts before the lock; if any moved
  // meanwhile, that resolution says nothing about the current row.
  QZ_TRY(const PathTexts now_texts, read_path_texts(connection, run_id, step_id, attempt, session_id));
  if (!(now_texts == paths.texts)) {
    return fail(invalid_orchestration_request(fmt::format("workspace binding for {} changed concurrently", owner)));
  }
  // Unwrapped only now that the texts are known to be unchanged. Canonical forms are compared so
  // that two spellings of one directory count as equal. The bound worktree is left out because it
  // exists only on a repeated binding.
  QZ_TRY(const std::string run_project, canonical_or(paths.run_project, "frozen run project"));
  QZ_TRY(const std::string session_project, canonical_or(paths.session_project, "managed session project"));
  QZ_TRY(const std::string session_worktree, canonical_or(paths.session_worktree, "managed session worktree"));
  if (session_project != run_project) {
    return fail(invalid_orchestration_request("managed session project differs from the frozen run project"));
  }
  // Only the project directory itself is refused. With a project at "/srv/app", a worktree at
  // "/srv/app" fails, while "/srv/app/wt/a" is a different path and passes.
  if (session_worktree == run_project) {
    return fail(
        invalid_orchestration_request("a V2 worktree agent must use an isolated checkout, not the primary project"));
  }
  // Three cases follow: with neither column set the binding is written, with just one set it is
  // refused, and with both set it is compared and left as it is.
  if (!current.worktree_path && !current.branch) {
    // Stores the trimmed texts of the session, not the canonical path. The null tests are repeated
    // in the WHERE clause so that an existing binding cannot be overwritten.
    auto bound = storage::execute_sql_with_params(
        connection,
        "UPDATE orchestration_step_attempts SET worktree_path = ?2, branch = ?3, updated_at = ?4 WHERE id = ?1 AND "
        "worktree_path IS NULL AND branch IS NULL",
        current.id, *worktree, *branch, time::unix_millis(clock));
    if (!bound) return fail(orchestration_sqlite_error("Bind V2 agent workspace failed", bound.error()));
    // No changed row means that the columns were no longer empty, so the caller must not be told
    // that its binding was stored.
    if (*bound != 1) {
      return fail(invalid_orchestration_request(fmt::format("workspace binding for {} changed concurrently", owner)));
    }
  } else if (!current.worktree_path || !current.branch) {
    return fail(invalid_orchestration_request(fmt::format("workspace binding for {} is partially populated", owner)));
  } else {
    // A repeated binding has to name the same checkout. The paths are compared in canonical form,
    // the branch as exact text against the trimmed branch of the session.
    QZ_TRY(const std::string stored, canonical_or(paths.bound_worktree, "bound writer worktree"));
    if (stored != session_worktree || *current.branch != *branch) {
      return fail(invalid_orchestration_request(fmt::format("workspace binding drift for {}", owner)));
    }
  }
  // Read again because the earlier copy lacks the binding just written.
  return read_step_attempt(connection, run_id, step_id, {true, attempt});
}

// Compares the finalization request with the durable merge record of the same attempt, first the
// identity of the merge and then the commit it left on the target.
Result<void> check_writer_authority(storage::Connection& connection, const ManagedWorktreeFinalization& r) {
  auto proof = read_managed_merge_proof(connection, {r.run_id, r.step_id, r.attempt});
  if (!proof) return fail(orchestration_sqlite_error("Read managed writer integration proof failed", proof.error()));
  if (!proof->has_value())
    return fail(invalid_orchestration_request("managed writer has no durable merge operation proof"));
  // The names bind by position, so their order must stay that of the proof's members.
  const auto& [source_branch, source_sha, target_branch, target_sha, status, result_json, session_id] = **proof;
  // The recorded target commit is not compared here, because it is where the target stood for the
  // merge; it serves below as the outcome when nothing new was made.
  if (session_id != r.session_id || source_branch != r.expected_branch || source_sha != r.expected_source_sha ||
      target_branch != r.target_branch || status != "completed") {
    return fail(invalid_orchestration_request("managed writer finalization does not match its completed merge proof"));
  }
  if (!result_json) return fail(invalid_orchestration_request("completed merge proof has no result"));
  auto result = json::parse(*result_json);
  if (!result) return fail(orchestration_json_error("Decode managed merge result failed", result.error()));
  // Gives null both when the outer member is missing and when it has no "newSha"; an explicit JSON
  // null is still returned as a value.
  auto at = [](const json::Value& root, std::string_view outer) -> const json::Value* {
    const json::Value* container = root.find(outer);
    return container != nullptr ? container->find("newSha") : nullptr;
  };
  const json::Value* new_sha = at(*result, "payload");
  // The second place is tried only if the first has no such member. A "newSha" of null under
  // "payload" is an answer in itself and does not fall through to "value".
  if (new_sha == nullptr) new_sha = at(*result, "value");
  if (new_sha == nullptr)
    return fail(invalid_orchestration_request("completed merge proof has no explicit newSha outcome"));
  std::string outcome;
  // An explicit null means that the target did not move. With a recorded target of "aaa", null
  // gives "aaa" and a "newSha" of "bbb" gives "bbb"; the request must expect that same commit.
  if (new_sha->is_null()) {
    outcome = target_sha;
  } else if (new_sha->as_string() != nullptr && !is_blank(*new_sha->as_string())) {
    outcome = *new_sha->as_string();
  } else {
    // Blank text, numbers and other kinds of value end here, since none of them names a commit.
    return fail(invalid_orchestration_request("completed merge proof has an invalid newSha outcome"));
  }
  if (outcome != r.expected_target_sha) {
    return fail(invalid_orchestration_request("managed writer finalization target differs from the merge result"));
  }
  return {};
}

}  // namespace

// Safe to repeat: a second call with the same session and an unchanged checkout returns the stored
// attempt without writing.
Result<OrchestrationStepAttempt> bind_admitted_step_workspace(storage::Database& database, std::string_view run_id,
                                                              std::string_view step_id, std::int64_t attempt,
                                                              std::string_view session_id, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // The lock is held only for this read and released before the paths are resolved, so slow disk
  // access does not block other store operations.
  QZ_TRY(PathTexts texts, with_store_lock(database, kBindLock, [&](storage::Connection& connection) {
           return read_path_texts(connection, run_id, step_id, attempt, session_id);
         }));
  const ResolvedPaths paths = resolve_paths(std::move(texts));
  static constexpr StoreContexts kContexts{
      .lock = kBindLock, .begin = "Begin V2 workspace binding failed", .commit = "Commit V2 workspace binding failed"};
  // The transaction repeats the reads, because the rows may have changed while the lock was free.
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return bind_in_transaction(connection, run_id, step_id, attempt, session_id, paths, clock);
  });
}

// Succeeds only if the request names a settled managed session and the evidence its purpose calls
// for. It writes nothing, and the reads share one hold of the store lock.
Result<void> check_managed_worktree_authority(storage::Database& database, const ManagedWorktreeFinalization& r) {
  QZ_TRY_VOID(require_orchestration_field(r.session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(r.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(r.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(r.expected_branch, "expectedBranch"));
  QZ_TRY_VOID(require_orchestration_field(r.expected_source_sha, "expectedSourceSha"));
  QZ_TRY_VOID(require_orchestration_field(r.target_branch, "targetBranch"));
  QZ_TRY_VOID(require_orchestration_field(r.expected_target_sha, "expectedTargetSha"));
  if (r.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  return with_store_lock(
      database, "Lock managed worktree authority failed", [&](storage::Connection& connection) -> Result<void> {
        // All four parts of the owner must match and it must be settled, the reverse of binding,
        // which needs an unsettled one. A wrong attempt and an owner still at work therefore get
        // the same refusal.
        auto purpose = storage::query_optional_value(
            connection,
            "SELECT purpose FROM orchestration_managed_sessions WHERE session_id = ?1 AND run_id = "
            "?2 AND step_id = ?3 AND attempt = ?4 AND settled_at IS NOT NULL",
            &storage::Row::text, r.session_id, r.run_id, r.step_id, r.attempt);
        if (!purpose) {
          return fail(orchestration_sqlite_error("Read managed worktree authority failed", purpose.error()));
        }
        if (!purpose->has_value()) {
          return fail(invalid_orchestration_request("managed worktree finalization requires its exact settled owner"));
        }
        // A session that ran an agent may have produced commits, so its completed merge has to be
        // shown.
        if (**purpose == "agent_turn") return check_writer_authority(connection, r);
        if (**purpose == "workspace_materialization") {
          // A materialized workspace has no merge to show. Equal source and target commits stand
          // in for it: "aaa" and "aaa" pass, "aaa" and "bbb" do not.
          if (r.expected_source_sha != r.expected_target_sha) {
            return fail(invalid_orchestration_request(
                "workspace materialization cleanup requires a clean no-op source snapshot"));
          }
          return {};
        }
        // Any other purpose is refused, so a new kind of managed session needs a rule of its own
        // here before it can be finalized.
        return fail(invalid_orchestration_request("this managed capability cannot finalize a retained checkout"));
      });
}

}  // namespace qz::orchestration

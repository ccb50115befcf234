/*
 * Decides whether one writer attempt may be merged at one exact snapshot. check_writer_merge_fence
 * takes the writer's scope and required gates from the frozen plan, then demands for each gate a
 * passing stored verdict and the evidence behind it: a granted and completed command, a completed
 * review or an approved decision. Policy flags can add a demand for verification or for a merge
 * approval. Whatever is missing ends the check with a failure, and a pass returns the write scope.
 * The evidence checks and the approval read can also be called on their own.
 */
#include "orchestration/proofs/merge_fence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/json/parse.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/proofs/frozen_gate_analyses.hpp"
#include "orchestration/proofs/merge_approval_binding.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/row_columns.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

using WriteScopePaths = std::optional<std::vector<std::string>>;

// A missing member counts as not true, so callers can pass the result of find directly.
bool is_true(const json::Value* value) { return value != nullptr && value->as_bool() == true; }

// Tells three cases apart: a list of paths comes back sorted, an explicit null comes back as an
// empty optional meaning no path limit, and a missing or empty scope is a failure. A caller must
// not read the empty optional as an empty list.
Result<WriteScopePaths> frozen_write_scope(const json::Value& writer_node, std::string_view writer) {
  if (!plan::is_writer(writer_node)) {
    return fail(invalid_orchestration_request(fmt::format("V2 merge step {} is not a frozen writer", writer)));
  }
  const json::Value* workspace = writer_node.find("workspace");
  const json::Value* scope = workspace->find("writeScope");
  if (scope == nullptr) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 merge writer {} is missing frozen workspace.writeScope", writer)));
  }
  // Null is a deliberate statement that the writer may touch anything, accepted only when the plan
  // isolates it in a worktree.
  if (scope->is_null()) {
    const std::string* isolation = plan::string_member(*workspace, "isolation");
    if (isolation == nullptr || *isolation != "worktree") {
      return fail(
          invalid_orchestration_request(fmt::format("V2 broad writer {} requires frozen worktree isolation", writer)));
    }
    return WriteScopePaths{};
  }
  QZ_TRY(plan::WriteScope read, plan::node_write_scope(writer_node));
  if (read.paths.empty()) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 merge writer {} has an empty frozen workspace.writeScope", writer)));
  }
  // Sorted so that the returned scope does not depend on the order in which the paths were
  // authored.
  std::sort(read.paths.begin(), read.paths.end());
  return WriteScopePaths{std::move(read.paths)};
}

Result<OrchestrationStepStatus> latest_status(storage::Connection& connection, std::string_view run_id,
                                              std::string_view node_id) {
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, node_id, {}));
  return latest.status;
}

// Looks only at the gate's direct inputs. The writer is left out because it is the step being
// judged, and a gate with no recorded inputs passes.
Result<bool> gate_inputs_succeeded(storage::Connection& connection, std::string_view run_id, std::string_view writer,
                                   std::string_view gate, const FrozenEdgeMaps& edges) {
  const auto inputs = edges.predecessors.find(std::string(gate));
  if (inputs == edges.predecessors.end()) return true;
  for (const std::string& input : inputs->second) {
    if (input == writer) continue;
    QZ_TRY(const OrchestrationStepStatus status, latest_status(connection, run_id, input));
    if (status != OrchestrationStepStatus::kSucceeded) return false;
  }
  return true;
}

// The gates that must judge the writer: those of its pre-merge frontier
// that no foreign writer feeds and whose other inputs have succeeded, then
// the approval gates just beyond, all of whose inputs are settled.
Result<std::vector<std::string>> required_gates(storage::Connection& connection, const OrchestrationRun& run,
                                                std::string_view writer, const FrozenEdgeMaps& edges) {
  const json::Array& nodes = *run.plan.find("nodes")->as_array();
  std::vector<std::string> required;
  // Holds the nodes whose outcome no longer has to be waited for. It starts with the writer, then
  // takes in the required gates and every succeeded node, and stays unchanged during the walk
  // below.
  std::unordered_set<std::string> closed{std::string(writer)};
  for (const json::Value& node : nodes) {
    const std::string* id = plan::string_member(node, "id");
    if (id == nullptr) continue;
    if (is_frozen_gate_kind(frozen_node_kind(node))) {
      // The two plan walks come before the status reads, so the database is asked only about gates
      // that the plan already ties to this writer alone.
      QZ_TRY(const bool frontier, in_pre_merge_frontier(run.plan, writer, *id, edges));
      if (frontier) {
        QZ_TRY(const bool foreign, has_foreign_writer_upstream(run.plan, writer, *id, edges));
        if (!foreign) {
          QZ_TRY(const bool inputs_done, gate_inputs_succeeded(connection, run.id, writer, *id, edges));
          // A gate still waiting for another input is left out rather than treated as a failure,
          // so it does not hold up this merge.
          if (inputs_done) required.push_back(*id);
        }
      }
    }
  }
  // Required gates count as closed whatever their stored status, because the fence demands their
  // verdicts anyway. With writer -> review -> approval, the review is required, so the approval's
  // only input is closed and the approval becomes required in the same call.
  closed.insert(required.begin(), required.end());
  for (const json::Value& node : nodes) {
    const std::string* id = plan::string_member(node, "id");
    if (id == nullptr) continue;
    // Status is read for every node with an id, gates and writers alike, and a failed read fails
    // the whole fence.
    QZ_TRY(const OrchestrationStepStatus status, latest_status(connection, run.id, *id));
    if (status == OrchestrationStepStatus::kSucceeded) closed.insert(*id);
  }

  const std::unordered_set<std::string> in_required(required.begin(), required.end());
  // An approval gate beyond the frontier is asked for only once nothing else can still feed it;
  // one open input is enough to leave it out.
  const auto all_inputs_closed = [&](const std::string& id) {
    const auto inputs = edges.predecessors.find(id);
    return inputs == edges.predecessors.end() ||
           std::all_of(inputs->second.begin(), inputs->second.end(),
                       [&](const std::string& input) { return closed.contains(input); });
  };
  std::vector<std::string> beyond;
  std::deque<std::string> queue;
  const auto push_successors = [&](const std::string& id) {
    const auto next = edges.successors.find(id);
    if (next != edges.successors.end()) queue.insert(queue.end(), next->second.begin(), next->second.end());
  };
  push_successors(std::string(writer));
  std::unordered_set<std::string> visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // One visit per node is enough, because the closed set no longer changes and a second look
    // would give the same answer.
    if (!visited.insert(id).second) continue;
    QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, id));
    const std::optional<std::string_view> kind = frozen_node_kind(*node);
    if (kind == "merge") continue;
    // An approval gate that is already required falls through and is walked past like other closed
    // nodes. One found here for the first time ends its branch, whether or not it is taken, so a
    // further approval gate behind it is not reached through it.
    if (kind == "approval_gate" && !in_required.contains(id)) {
      if (!all_inputs_closed(id)) continue;
      QZ_TRY(const bool foreign, has_foreign_writer_upstream(run.plan, writer, id, edges));
      if (!foreign) beyond.push_back(id);
      continue;
    }
    // The walk goes on only through closed nodes: an unfinished ordinary step, or a gate that is
    // neither required nor succeeded, hides what lies behind it.
    if (closed.contains(id)) push_successors(id);
  }
  // The frontier gates keep their authored order and the approval gates beyond follow in the order
  // the walk met them. The fence checks gates in this order, so it also decides which missing gate
  // is reported first.
  for (std::string& id : beyond) {
    if (std::find(required.begin(), required.end(), id) == required.end()) required.push_back(std::move(id));
  }
  return required;
}

// A verdict counts only for this very attempt and snapshot. One recorded for attempt 1 does not
// serve attempt 2, and one given before the target moved to another commit no longer matches.
bool is_passing_verdict(const json::Value& verdict, const AttemptKey& writer, const MergeSnapshot& snapshot) {
  const auto text_is = [&](std::string_view key, std::string_view expected) {
    const std::string* value = plan::string_member(verdict, key);
    return value != nullptr && *value == expected;
  };
  const json::Value* attempt = verdict.find("writerAttempt");
  const json::Value* result = verdict.find("result");
  // The gate id is required here because passing_verdict_gates dereferences it for every verdict
  // this function accepts.
  return plan::string_member(verdict, "gateId") != nullptr && text_is("writerId", writer.step_id) &&
         attempt != nullptr && attempt->as_i64() == writer.attempt && text_is("sourceSha", snapshot.source_sha) &&
         text_is("targetSha", snapshot.target_sha) && text_is("targetBranch", snapshot.target_branch) &&
         result != nullptr && is_true(result->find("ok"));
}

Result<std::unordered_set<std::string>> passing_verdict_gates(storage::Connection& connection, const AttemptKey& writer,
                                                              const MergeSnapshot& snapshot) {
  QZ_TRY(const std::vector<std::string> rows, list_pre_merge_verdicts(connection, writer));
  std::unordered_set<std::string> passing;
  // One passing verdict puts the gate in the set, and a failing verdict for the same gate and
  // snapshot does not take it out again. A row that does not parse fails the whole read, even when
  // the other rows would do.
  for (const std::string& text : rows) {
    auto verdict = json::parse(text);
    if (!verdict) return fail(orchestration_json_error("Decode merge-fence verdict failed", verdict.error()));
    if (is_passing_verdict(*verdict, writer, snapshot)) passing.insert(*plan::string_member(*verdict, "gateId"));
  }
  return passing;
}

// A completed execution's result, parsed.
Result<json::Value> completed_result(const std::optional<std::string>& result_json, std::string_view context) {
  // A completed execution without a result contradicts itself, so it is reported as an error of
  // the record and not as a gate that did not pass.
  if (!result_json) return fail(orchestration_error_with_text(context, "completed execution has no result"));
  auto parsed = json::parse(*result_json);
  if (!parsed) return fail(orchestration_json_error(context, parsed.error()));
  return std::move(*parsed);
}

}  // namespace

bool read_policy_flag(const OrchestrationRun& run, std::string_view key) {
  // A boolean on the run decides even when it is false: run false and plan true gives false. If
  // the run has no boolean under the key, the plan's policy is asked, and a flag set in neither
  // place is off.
  if (const json::Value* own = run.policy.find(key); own != nullptr && own->is_bool()) return *own->as_bool();
  const json::Value* policy = run.plan.find("policy");
  const json::Value* frozen = policy != nullptr ? policy->find(key) : nullptr;
  return frozen != nullptr && frozen->as_bool() == true;
}

// The meaning of snapshot_sha depends on the kind. For "tool" the callers pass the source commit,
// for "merge" the digest from compute_merge_approval_binding. No matching approval gives an empty
// optional and not a failure, so each caller words its own refusal.
Result<std::optional<OrchestrationApproval>> read_merge_fence_approval(storage::Connection& connection,
                                                                       const AttemptKey& attempt, std::string_view kind,
                                                                       std::string_view binding_key,
                                                                       std::string_view snapshot_sha) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_approvals WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND kind = ?4 "
      "AND binding_key = ?5 AND snapshot_sha = ?6 AND status = 'approved'",
      kApprovalColumns);
  auto approval = storage::query_optional_row(connection, sql, decode_approval_row, attempt.run_id, attempt.step_id,
                                              attempt.attempt, kind, binding_key, snapshot_sha);
  if (!approval) return fail(orchestration_sqlite_error("Read merge-fence approval failed", approval.error()));
  return std::move(*approval);
}

// Follows a chain from the plan to the result: the gate's frozen command and timeout, the approval
// granted for them at this snapshot, the execution recorded under that approval, and its outcome.
// Each link is looked up through the one before, so a passing run made under another grant cannot
// stand in.
Result<json::Value> check_fence_command_evidence(storage::Connection& connection, const AttemptKey& attempt,
                                                 const json::Value& gate, std::string_view snapshot_sha) {
  const std::string* id = plan::string_member(gate, "id");
  if (id == nullptr) return fail(invalid_orchestration_request("frozen command gate has no id"));
  const std::string* command = plan::string_member(gate, "command");
  if (command == nullptr) {
    return fail(invalid_orchestration_request(fmt::format("frozen command gate {} has no command", *id)));
  }
  const json::Value* timeout = gate.find("timeoutMs");
  const std::optional<std::uint64_t> timeout_ms = timeout != nullptr ? timeout->as_u64() : std::nullopt;
  // A timeout written as a floating-point number, such as 5000.0, is refused like a missing one.
  // The test for a double comes second because timeout may be null until timeout_ms is known to be
  // set.
  if (!timeout_ms || timeout->is_double()) {
    return fail(invalid_orchestration_request(fmt::format("frozen command gate {} has no timeoutMs", *id)));
  }
  QZ_TRY(const std::optional<OrchestrationApproval> grant,
         read_merge_fence_approval(connection, attempt, "tool", *id, snapshot_sha));
  if (!grant) {
    return fail(invalid_orchestration_request(
        fmt::format("merge fence requires an approved exact command grant for gate {}", *id)));
  }
  // The grant must repeat the plan exactly. One given for 60000 ms does not cover a gate frozen at
  // 120000 ms, even with the same command.
  if (grant->command != *command || grant->timeout_ms != *timeout_ms) {
    return fail(invalid_orchestration_request(
        fmt::format("approved command grant for gate {} differs from the frozen plan", *id)));
  }
  // Found through the grant's id and not through the gate, which ties the execution to the
  // approval just checked.
  auto execution = storage::query_optional_row(
      connection, "SELECT status, result_json FROM orchestration_command_executions WHERE approval_id = ?1",
      decode_columns<std::string, std::optional<std::string>>, grant->id);
  if (!execution)
    return fail(orchestration_sqlite_error("Read merge-fence command execution failed", execution.error()));
  if (!execution->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("merge fence requires a durable command execution for gate {}", *id)));
  }
  const auto& [status, result_json] = **execution;
  if (status != "completed") {
    return fail(invalid_orchestration_request(fmt::format("command gate {} is {}, not completed", *id, status)));
  }
  QZ_TRY(json::Value result, completed_result(result_json, "Decode merge-fence command execution failed"));
  // Success must be present and true, while the timeout and cancel marks count against the gate
  // only when they are true. A command that reports success and a timeout together is therefore
  // refused.
  if (!is_true(result.find("success")) || is_true(result.find("timedOut")) || is_true(result.find("cancelled"))) {
    return fail(
        invalid_orchestration_request(fmt::format("command gate {} did not produce a passing durable result", *id)));
  }
  return result;
}

Result<json::Value> check_fence_review_evidence(storage::Connection& connection, const AttemptKey& attempt,
                                                std::string_view gate_id, const MergeSnapshot& snapshot) {
  // The lookup names the attempt, the gate and all three parts of the snapshot, so a review made
  // against an older target commit is not found and has to be repeated.
  auto execution = read_review_execution_by_binding(
      connection, {attempt, gate_id, snapshot.source_sha, snapshot.target_sha, snapshot.target_branch});
  if (!execution)
    return fail(orchestration_sqlite_error("Read merge-fence review execution failed", execution.error()));
  if (!execution->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("merge fence requires a backend-attested review execution for gate {}", gate_id)));
  }
  const auto& [execution_id, status, result_json, error_message] = **execution;
  // The status is tested before the result is parsed, so an execution that is still running is
  // reported by its status and not as one lacking a result.
  if (status != "completed") {
    return fail(invalid_orchestration_request(fmt::format("review gate {} is {}, not completed", gate_id, status)));
  }
  QZ_TRY(json::Value result, completed_result(result_json, "Decode merge-fence review execution failed"));
  // The verdict alone decides: an error noted beside a passing verdict (the
  // reviewer's terminal, or the target checked once more after the review)
  // does not undo a review of this exact snapshot.
  if (!is_true(result.find("success"))) {
    return fail(invalid_orchestration_request(
        fmt::format("review gate {} did not produce a passing backend-attested result", gate_id)));
  }
  return result;
}

Result<std::optional<std::vector<std::string>>> check_writer_merge_fence(storage::Connection& connection,
                                                                         const OrchestrationRun& run,
                                                                         const AttemptKey& writer,
                                                                         const MergeSnapshot& snapshot) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  // An empty optional is returned in two cases: for a plan that is not V2, where no gate is
  // checked at all, and for a broad V2 writer that has passed every check below.
  if (!v2) return WriteScopePaths{};
  QZ_TRY(const json::Value* writer_node, find_frozen_plan_node(run.plan, writer.step_id));
  // Read before the gates, so a writer with an unusable scope is refused without touching their
  // records, but handed back only at the very end.
  QZ_TRY(WriteScopePaths scope, frozen_write_scope(*writer_node, writer.step_id));
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  QZ_TRY(const std::vector<std::string> required, required_gates(connection, run, writer.step_id, edges));

  if (read_policy_flag(run, "requireVerificationForWrites")) {
    // Only a review or command gate counts as verification. A writer whose required gates are all
    // approvals is refused while this policy is on.
    const bool verified = std::any_of(required.begin(), required.end(), [&](const std::string& gate) {
      auto node = find_frozen_plan_node(run.plan, gate);
      const auto kind = node ? frozen_node_kind(**node) : std::nullopt;
      return kind == "review_gate" || kind == "command_gate";
    });
    if (!verified) {
      return fail(invalid_orchestration_request(
          fmt::format("writer {} has no executable frozen verification frontier", writer.step_id)));
    }
  }
  // One digest serves both the authored approval gates and the policy approval, so each of them is
  // tied to the same source, target commit and target branch.
  const std::string binding =
      compute_merge_approval_binding(snapshot.source_sha, snapshot.target_sha, snapshot.target_branch);
  QZ_TRY(const std::unordered_set<std::string> passing, passing_verdict_gates(connection, writer, snapshot));

  bool authored_approval = false;
  for (const std::string& gate : required) {
    // A verdict is necessary but not sufficient. The branches below read the evidence behind it
    // again, so a stored verdict without a matching grant, review or approval does not open the
    // fence.
    if (!passing.contains(gate)) {
      return fail(invalid_orchestration_request(
          fmt::format("merge fence is missing a passing durable verdict for gate {}", gate)));
    }
    QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, gate));
    const std::optional<std::string_view> kind = frozen_node_kind(*node);
    if (kind == "command_gate") {
      // The same call the command gate's own proof makes for a writer, so both accept the same
      // evidence. The result is dropped because only the absence of a failure matters here.
      QZ_TRY(const json::Value result, check_fence_command_evidence(connection, writer, *node, snapshot.source_sha));
      (void)result;
    } else if (kind == "review_gate") {
      QZ_TRY(const json::Value result, check_fence_review_evidence(connection, writer, gate, snapshot));
      (void)result;
    } else if (kind == "approval_gate") {
      QZ_TRY(const std::optional<OrchestrationApproval> approval,
             read_merge_fence_approval(connection, writer, "merge", gate, binding));
      if (!approval) {
        return fail(invalid_orchestration_request(fmt::format("merge fence requires approved authored gate {}", gate)));
      }
      authored_approval = true;
    } else {
      return fail(
          invalid_orchestration_request(fmt::format("merge fence verdict {} is not an executable frozen gate", gate)));
    }
  }
  // An approval gate authored in the plan already satisfies this policy. Without one, a separate
  // merge approval under the fixed key policy_merge_approval is needed, bound to the same
  // snapshot. A writer with only a review gate thus needs that extra approval when the flag is on.
  if (read_policy_flag(run, "requireMergeApproval") && !authored_approval) {
    QZ_TRY(const std::optional<OrchestrationApproval> approval,
           read_merge_fence_approval(connection, writer, "merge", "policy_merge_approval", binding));
    if (!approval) return fail(invalid_orchestration_request("merge fence requires the policy merge approval"));
  }
  return scope;
}

}  // namespace qz::orchestration

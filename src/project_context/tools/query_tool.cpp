/*
 * Answers a query by turning the agent's input into a task, compiling a packet for it under two
 * nested time limits, and fitting the result to the tool's budget. run_query_tool builds a
 * QueryPlan and spawns compile_for_query, which runs prepare_compilation and then the compilation
 * itself on the blocking pool. The outcome comes back through answer_of, and deliver_answer files
 * a compiled packet for the session. The caller and the spawned task share the engine and an
 * abandoned flag, which tells a task that finishes late to record no telemetry.
 */
#include "project_context/tools/query_tool.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "core/ids/ids.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/model/context_metrics.hpp"
#include "project_context/tools/packet_fitting.hpp"
#include "project_context/tools/workspace_containment.hpp"

namespace qz::project_context {
namespace {

constexpr std::size_t kQueryListLimit = 50;

QueryOutput fixed_answer(std::string status, std::string phase, std::string reason) {
  return {.status = std::move(status), .phase = std::move(phase), .reason = std::move(reason)};
}

// Entries of base keep their places and win over further ones: with 49 in base and two new texts
// in further, only the first new one gets in. Repeats already inside base are not removed.
std::vector<std::string> merge_capped(std::vector<std::string> base, const std::vector<std::string>& further) {
  if (base.size() > kQueryListLimit) base.resize(kQueryListLimit);
  for (const auto& text : further) {
    if (base.size() >= kQueryListLimit) break;
    if (std::find(base.begin(), base.end(), text) == base.end()) base.push_back(text);
  }
  return base;
}

std::vector<std::string> explicit_symbols(const QueryInput& input) {
  std::vector<std::string> symbols;
  for (const auto& symbol : input.predicted_symbols) {
    // The limit counts accepted symbols, so blank and repeated ones do not use up places.
    if (symbols.size() >= kQueryListLimit) break;
    std::string trimmed(trim_white_space(symbol));
    if (!trimmed.empty() && std::find(symbols.begin(), symbols.end(), trimmed) == symbols.end()) {
      symbols.push_back(std::move(trimmed));
    }
  }
  return symbols;
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// What the compilation works on, made before its time starts.
struct QueryPlan {
  BridgeGrant grant;
  std::string phase;
  settings::ProjectContextConfig config;
  TaskClassification task;
  std::vector<std::string> session_paths;
  std::chrono::milliseconds time_limit = kQueryTimeLimit;
};

// The scope's resolution and look-up, then either a final outcome or the
// request to compile. Blocking (git may run to identify the scope).
struct Prepared {
  std::variant<PacketOutcome, PacketCompileRequest> next;
  // Stays default-constructed until identify_scope succeeds; outcomes that end before that carry
  // the empty scope.
  ContextScopeKeys scope = {};
  // False only for the outcomes decided before the engine is marked active. A scope that could not
  // be identified is still recorded.
  bool record_telemetry = true;
};

// Runs on a pool worker. The checks that need nothing but the settings and the plan come first, so
// a disabled engine, an empty task or a blank project path ends here without marking activity or
// identifying a scope.
Prepared prepare_compilation(PromptContextEngine& engine, const QueryPlan& plan) {
  const auto abstain = [](PacketAbstention reason) { return PacketOutcome(PacketAbstained{.reason = reason}); };
  // Read afresh, since the setting can have changed between the tool's own check and the moment
  // this job runs.
  const auto config = engine.snapshot_config();
  if (!config.enabled) return {.next = abstain(PacketAbstention::kDisabled), .record_telemetry = false};
  if (is_blank(plan.task.task_text)) return {.next = abstain(PacketAbstention::kEmptyTask), .record_telemetry = false};
  if (is_blank(plan.grant.project_path)) {
    return {.next = abstain(PacketAbstention::kScopeUnresolved), .record_telemetry = false};
  }
  engine.mark_activity("prompt_dispatch");
  // The clock covers identification and look-up only; what they use is taken off the time left for
  // compiling.
  const auto started = engine.steady_now();
  std::optional<std::string_view> workspace;
  // A blank workspace path is passed as absent, not as an empty path. The view points into the
  // plan, which outlives this call.
  if (!is_blank(plan.grant.workspace_path)) workspace = plan.grant.workspace_path;
  auto scope = engine.identify_scope(plan.grant.project_path, workspace);
  if (!scope) return {.next = abstain(PacketAbstention::kScopeUnresolved)};
  // Done ahead of the look-up, so the session is tied to its scope even when that scope has no
  // entry.
  engine.record_session_scope(plan.grant.session_id, *scope);
  auto entry = engine.lookup_scope_entry(*scope);
  if (!entry) return {.next = abstain(PacketAbstention::kNoCoverage), .scope = *scope};
  const auto elapsed = engine.steady_now() - started;
  // With a limit of 150 ms, a look-up that took 40 ms leaves 110 ms to compile; one that took 150
  // ms or more ends here, so the remaining time below is not negative.
  if (elapsed >= plan.time_limit) return {.next = abstain(PacketAbstention::kDeadline), .scope = *scope};
  // This budget governs the compilation, not the answer, which answer_of later fits to the tool's
  // own budget. Two thirds of it go to selection: 2000 gives 1333 and 12000 gives 8000, rounded
  // down by integer division.
  const std::uint32_t budget = std::clamp<std::uint32_t>(config.automatic_context_budget_chars, 2000, 12000);
  PacketCompileRequest request{
      .scope = *scope,
      .config = config,
      .classification = plan.task,
      .entry = std::move(entry),
      .change_generation = workspace_change_generation(engine, scope->workspace_key),
      .identity = {.session_id = plan.grant.session_id,
                   .agent_id = plan.grant.agent_id,
                   .project_path = plan.grant.project_path,
                   .workspace_path = workspace_root_of(plan.grant.workspace_path, plan.grant.project_path),
                   .worktree_path = std::nullopt},
      .session_paths = plan.session_paths,
      .selection_budget_chars = budget * 2 / 3,
      .budget_chars = budget,
      .remaining = std::chrono::duration_cast<std::chrono::milliseconds>(plan.time_limit - elapsed)};
  return {.next = std::move(request), .scope = *scope};
}

boost::asio::awaitable<PacketOutcome> compile_blocking(std::shared_ptr<PromptContextEngine> engine,
                                                       PacketCompileRequest request) {
  // The job holds its own engine pointer and request, because it can go on running after the
  // coroutine waiting for it has been given up.
  auto job = [engine, request = std::move(request)] { return engine->compile_packet(request); };
  auto compiled = co_await rt::run_blocking(std::move(job));
  if (!compiled) co_return PacketUnavailable{.reason = "panic"};
  co_return std::move(*compiled);
}

// Q10: the compilation under the compile time; telemetry for every outcome
// after the scope was resolved, unless the caller gave up on it.
boost::asio::awaitable<PacketOutcome> compile_for_query(std::shared_ptr<PromptContextEngine> engine, QueryPlan plan,
                                                        std::shared_ptr<std::atomic<bool>> abandoned) {
  // The plan is copied into the job, since its grant and phase are needed again for the telemetry
  // below.
  auto prepare = [engine, plan] { return prepare_compilation(*engine, plan); };
  auto prepared = co_await rt::run_blocking(std::move(prepare));
  if (!prepared) co_return PacketUnavailable{.reason = "panic"};
  // This value stands when the compile task ends without handing back an outcome.
  PacketOutcome outcome = PacketUnavailable{.reason = "panic"};
  if (auto* request = std::get_if<PacketCompileRequest>(&prepared->next)) {
    // Taken out before the request is moved into the compile job.
    const auto remaining = request->remaining;
    auto executor = co_await boost::asio::this_coro::executor;
    auto compile = compile_blocking(engine, std::move(*request));
    auto task = rt::spawn(executor, std::move(compile));
    // Passing the deadline ends only the wait; the worker keeps its thread until the compilation
    // returns.
    auto finished = co_await task.join_with_deadline(remaining, sync::OnDeadline::kLeaveRunning);
    // Two layers of optional are told apart here: an empty outer one means the deadline passed, an
    // empty inner one means the task ended without a result.
    if (!finished) {
      outcome = PacketAbstained{.reason = PacketAbstention::kDeadline};
    } else if (*finished) {
      outcome = std::move(**finished);
    }
  } else {
    outcome = std::get<PacketOutcome>(std::move(prepared->next));
  }
  // The flag is read after the compilation, as run_query_tool can set it at any moment up to then.
  if (prepared->record_telemetry && !abandoned->load()) {
    const SessionContextIdentity identity{.session_id = plan.grant.session_id,
                                          .agent_id = plan.grant.agent_id,
                                          .project_path = plan.grant.project_path,
                                          .workspace_path = plan.grant.workspace_path,
                                          .worktree_path = std::nullopt};
    engine->record_compile_telemetry(outcome, identity, plan.phase, prepared->scope);
  }
  co_return outcome;
}

// Several parts can cite the same id; the first occurrence is kept and later ones are ignored, so
// the list follows the order of first mention. An empty path becomes none.
std::vector<RenderedCitation> packet_citations(const CompiledPacket& packet) {
  std::vector<RenderedCitation> citations;
  for (const auto& part : packet.parts) {
    for (const auto& citation : part.citations) {
      const bool known = std::any_of(citations.begin(), citations.end(),
                                     [&](const RenderedCitation& seen) { return seen.id == citation.id; });
      if (known) continue;
      citations.push_back({.id = citation.id,
                           .path = citation.path.empty() ? std::nullopt : std::optional<std::string>(citation.path),
                           .revision = citation.revision,
                           .symbol = citation.symbol,
                           .line = citation.line});
    }
  }
  return citations;
}

// Turns each kind of outcome into a status and reason. The generations are copied in every branch,
// so even an answer without a packet tells which index and live state it was based on.
QueryOutput answer_of(PacketOutcome outcome, const std::string& phase, std::uint32_t budget) {
  // The initial status is the one the last branch below relies on; the other two overwrite it.
  QueryOutput answer{.status = "unavailable", .phase = phase};
  if (auto* compiled = std::get_if<CompiledPacket>(&outcome)) {
    answer.index_generation = compiled->stats.index_generation;
    answer.live_state_generation = compiled->stats.live_state_generation;
    auto fitted = fit_packet_to_budget({.text = compiled->text, .citations = packet_citations(*compiled)}, budget);
    // The compilation succeeded, but even its shortest form exceeds the tool budget. The agent
    // gets an abstention rather than a packet cut in the middle of a line.
    if (!fitted) {
      answer.status = "abstained";
      answer.reason = std::string(packet_abstention_text(PacketAbstention::kValueBelowCost));
      return answer;
    }
    answer.status = "compiled";
    answer.packet = std::move(fitted->text);
    for (auto& citation : fitted->citations) {
      answer.citations.push_back({.id = std::move(citation.id),
                                  .path = std::move(citation.path),
                                  .revision = std::move(citation.revision),
                                  .line = citation.line,
                                  .symbol = std::move(citation.symbol)});
    }
  } else if (auto* abstained = std::get_if<PacketAbstained>(&outcome)) {
    answer.status = "abstained";
    answer.reason = std::string(packet_abstention_text(abstained->reason));
    answer.index_generation = abstained->stats.index_generation;
    answer.live_state_generation = abstained->stats.live_state_generation;
  } else if (auto* unavailable = std::get_if<PacketUnavailable>(&outcome)) {
    answer.reason = unavailable->reason;
    answer.index_generation = unavailable->stats.index_generation;
    answer.live_state_generation = unavailable->stats.live_state_generation;
  }
  return answer;
}

// Files a compiled answer's packet for the session and gives it its id.
boost::asio::awaitable<void> deliver_answer(std::shared_ptr<PromptContextEngine> engine, const BridgeGrant& grant,
                                            QueryOutput& answer) {
  // Abstained and unavailable answers have no packet to file. The grant and answer references stay
  // valid across the suspension below because run_query_tool awaits this coroutine directly.
  if (answer.status != "compiled") co_return;
  std::vector<std::string> ids;
  std::vector<PacketCitation> citations;
  for (const auto& citation : answer.citations) {
    ids.push_back(citation.id);
    citations.push_back({.id = citation.id,
                         .path = citation.path.value_or(""),
                         .revision = citation.revision,
                         .symbol = citation.symbol,
                         .line = citation.line});
  }
  if (!ids.empty()) (void)engine->record_session_phase_metrics(grant.session_id, "citation", ids, std::nullopt);
  // The job owns its session id and citations, so it does not depend on this coroutine's locals
  // while it runs on the pool.
  auto file = [engine, session = grant.session_id, citations = std::move(citations)] {
    return engine->file_tool_packet(session, citations);
  };
  auto filed = co_await rt::run_blocking(std::move(file));
  if (filed && *filed) {
    answer.packet_id = std::move(**filed);
  } else {
    // Filing failed or gave no id. The answer still goes out, under an id made here that the
    // engine did not issue.
    std::string uuid = ids::new_uuid_v4();
    std::erase(uuid, '-');
    answer.packet_id = "packet-" + uuid;
  }
}

}  // namespace

// The agent's limit can lower the budget but not raise it: a setting of 20000 becomes 8000, and
// with a max_chars of 500 the result is 500, below the floor that applies to the setting. A
// max_chars of 0 gives 1.
std::uint32_t query_budget_chars(std::uint32_t tool_context_budget_chars, std::optional<std::uint32_t> max_chars) {
  std::uint32_t budget = std::clamp<std::uint32_t>(tool_context_budget_chars, 1000, 8000);
  if (max_chars) budget = std::max<std::uint32_t>(std::min(budget, *max_chars), 1);
  return budget;
}

std::string compose_query_text(const QueryInput& input, const std::vector<std::string>& paths,
                               const std::vector<std::string>& symbols) {
  const std::string_view task = input.task ? trim_white_space(*input.task) : std::string_view();
  const std::string_view query = input.query ? trim_white_space(*input.query) : std::string_view();
  if (!task.empty() && !query.empty()) return std::string(task) + "\n" + std::string(query);
  if (!task.empty() || !query.empty()) return std::string(task.empty() ? query : task);
  // Reached only without a task and a query. Paths a.cpp and b.cpp with symbol Foo give "Paths:
  // a.cpp, b.cpp", a line feed and "Symbols: Foo"; with both lists empty the text is empty, which
  // the caller checks for.
  std::string text;
  if (!paths.empty()) text = "Paths: " + join(paths);
  if (!symbols.empty()) text += (text.empty() ? "" : "\n") + std::string("Symbols: ") + join(symbols);
  return text;
}

// Grant and input are taken by value because the coroutine suspends and must not depend on the
// caller's objects. The early returns below skip the compilation, the filing and the query metrics
// at the end.
boost::asio::awaitable<QueryOutput> run_query_tool(std::shared_ptr<PromptContextEngine> engine, BridgeGrant grant,
                                                   QueryInput input, std::chrono::milliseconds time_limit) {
  const std::string phase = input.phase.value_or("lookup");
  if (!engine || engine->is_shut_down()) co_return fixed_answer("unavailable", phase, "manager_unavailable");
  const auto config = engine->snapshot_config();
  if (!config.enabled) co_return fixed_answer("disabled", phase, "disabled");
  (void)engine->record_session_phase_metrics(grant.session_id, "phase:" + phase, {}, std::nullopt);
  const std::uint32_t budget = query_budget_chars(config.tool_context_budget_chars, input.max_chars);
  const std::string root = workspace_root_of(grant.workspace_path, grant.project_path);
  // Without a root there is nothing to check the agent's paths against, so this comes before the
  // filtering.
  if (is_blank(root)) co_return fixed_answer("abstained", phase, "scope_unresolved");

  std::vector<std::string> explicit_paths = input.predicted_paths;
  explicit_paths.insert(explicit_paths.end(), input.changed_paths.begin(), input.changed_paths.end());
  explicit_paths = filter_workspace_paths(explicit_paths, root, kQueryListLimit);
  const std::vector<std::string> symbols = explicit_symbols(input);
  const std::string text = compose_query_text(input, explicit_paths, symbols);
  TaskClassification task = engine->classify_task_text(text);
  // Set after the classification, since assigning the classifier's result replaces the whole
  // record. The explicit text and phase override whatever it put there.
  task.task_text = text;
  task.phase = phase;
  // The agent's own paths and symbols come first, and what the classifier found in the text only
  // fills the places left up to 50. Its paths pass the same workspace filter.
  task.mentioned_paths = merge_capped(explicit_paths, filter_workspace_paths(task.mentioned_paths, root));
  task.symbols = merge_capped(symbols, task.symbols);
  if (is_blank(task.task_text) && task.mentioned_paths.empty() && task.symbols.empty()) {
    co_return fixed_answer("abstained", phase, "empty_task");
  }
  // Paths the engine already holds for the session take precedence over newly changed ones when
  // the list is full.
  std::vector<std::string> session_paths =
      merge_capped(engine->session_work_paths(grant.session_id), filter_workspace_paths(input.changed_paths, root));

  // Shared ownership, because the task can outlive this coroutine when the wait below gives up.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  QueryPlan plan{.grant = grant,
                 .phase = phase,
                 .config = config,
                 .task = std::move(task),
                 .session_paths = std::move(session_paths),
                 .time_limit = time_limit};
  auto executor = co_await boost::asio::this_coro::executor;
  auto compile = compile_for_query(engine, std::move(plan), abandoned);
  auto running = rt::spawn(executor, std::move(compile));
  // This outer limit covers preparation and compilation together. If the inner wait runs out
  // first, the answer is an abstention with telemetry; if this one does, it is a timeout without.
  auto finished = co_await running.join_with_deadline(time_limit, sync::OnDeadline::kLeaveRunning);
  QueryOutput answer;
  if (!finished) {
    // Tells the task still running to leave its late outcome out of the telemetry.
    abandoned->store(true);
    answer = fixed_answer("unavailable", phase, "timeout");
  } else {
    PacketOutcome outcome = PacketUnavailable{.reason = "panic"};
    if (*finished) outcome = std::move(**finished);
    answer = answer_of(std::move(outcome), phase, budget);
    // Filing happens after the timed wait, so its duration is not counted against the time limit.
    co_await deliver_answer(engine, grant, answer);
  }
  // Timeouts and abstentions are counted too, with the length of whatever packet text the answer
  // holds.
  if (ContextMetrics* metrics = engine->tool_metrics()) {
    metrics->record_phase_query(grant.session_id, utf8_char_count(answer.packet));
  }
  co_return answer;
}

}  // namespace qz::project_context

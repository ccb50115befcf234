/*
 * Serves prompt compilation and session tracking from one shared ContextManager. A path is first
 * identified and cached; the resulting keys then find the registered scope with its open store,
 * and that entry is what a packet is compiled from. Binding a session to a scope relies on the
 * same cache, because callers pass just the keys. Most recording is posted to the blocking pool so
 * that the caller does not wait for the store, and the posted work owns copies of its arguments
 * and a share of the manager, so it can outlive the call and this object.
 */
#include "project_context/manager_prompt_engine.hpp"

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/packet_compilation.hpp"
#include "project_context/observation_claims.hpp"
#include "project_context/packet_deliveries.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/store_recovery.hpp"
#include "project_context/session_phase_metrics.hpp"
#include "project_context/tools/result_digests.hpp"

namespace qz::project_context {
namespace {

// Reaching the limit empties the whole cache instead of evicting single entries; see
// identify_scope.
constexpr std::size_t kIdentityCacheLimit = 256;

// A registered scope as the compiler needs it.
struct RegisteredScopeEntry final : ContextScopeEntry {
  ContextScope scope;
  // Shared ownership keeps the store open while a compilation holds the entry, even if the manager
  // drops its own handle meanwhile.
  std::shared_ptr<ContextStore> store;
};

}  // namespace

ManagerPromptContextEngine::ManagerPromptContextEngine(std::shared_ptr<ContextManager> manager)
    : manager_(std::move(manager)) {}

settings::ProjectContextConfig ManagerPromptContextEngine::snapshot_config() const {
  return manager_->current_context_config();
}

bool ManagerPromptContextEngine::is_shut_down() const { return manager_->cancel.is_cancelled(); }

// A session with no recorded phase gives an empty list, not an error.
std::vector<std::string> ManagerPromptContextEngine::session_work_paths(std::string_view session_key) {
  const auto turn = manager_->session_phases.find(session_key);
  return turn ? union_path_lists(*turn) : std::vector<std::string>{};
}

TaskClassification ManagerPromptContextEngine::classify_task_text(std::string_view text) {
  // The namespace is spelled out because the bare name would find this member and call itself.
  return project_context::classify_task_text(text);
}

void ManagerPromptContextEngine::mark_activity(std::string_view name) {
  manager_->governor.mark_activity(name, manager_->now());
}

// Answers from the cache when the same pair of paths was identified before. A failure is returned
// but not cached, so the next call tries the path again.
Result<ContextScopeKeys, std::string> ManagerPromptContextEngine::identify_scope(
    std::string_view project_path, std::optional<std::string_view> workspace_path) {
  std::pair<std::string, std::string> key{std::string(project_path), std::string(workspace_path.value_or(""))};
  {
    std::lock_guard lock(identities_mutex_);
    if (const auto found = identities_.find(key); found != identities_.end()) {
      return ContextScopeKeys{found->second.project_key, found->second.workspace_key};
    }
  }
  std::optional<std::string> workspace;
  if (workspace_path) workspace = std::string(*workspace_path);
  // Done without the lock, so a slow identification does not hold up other callers. Two threads
  // may identify the same path at once; the later insert then replaces the earlier.
  auto scope = identify_context_scope(project_path, workspace);
  if (!scope) return fail(scope.error().display());
  // Copied out before the scope is moved into the map below.
  ContextScopeKeys keys{scope->project_key, scope->workspace_key};
  std::lock_guard lock(identities_mutex_);
  // With 256 entries stored, the next insert clears them all and leaves one. A dropped path costs
  // one more identification.
  if (identities_.size() >= kIdentityCacheLimit) identities_.clear();
  identities_.insert_or_assign(std::move(key), std::move(*scope));
  return keys;
}

void ManagerPromptContextEngine::record_session_scope(std::string_view session_id, const ContextScopeKeys& keys) {
  // A prompt or query binds its session again, so a session whose binding
  // gave way to newer ones (the map keeps 64) finds its scope once more.
  std::optional<ContextScope> scope;
  {
    std::lock_guard lock(identities_mutex_);
    // The cache is keyed by paths while the caller has scope keys, so the values are searched.
    // Several paths may lead to one scope, and the first match in map order is taken.
    for (const auto& [key, identified] : identities_) {
      if (identified.project_key == keys.project_key && identified.workspace_key == keys.workspace_key) {
        scope = identified;
        break;
      }
    }
  }
  // Bound after the lock is released, from a copy. If the cache no longer holds the scope, the
  // session's binding is left as it was.
  if (scope) manager_->session_scopes.bind(session_id, *scope);
}

// Needs both an open store and a registry entry. They are fetched by two separate calls, so a
// scope released in between has a store but no entry and gives null.
std::shared_ptr<ContextScopeEntry> ManagerPromptContextEngine::lookup_scope_entry(const ContextScopeKeys& keys) {
  auto store = manager_->lookup_scope_entry(keys.project_key, keys.workspace_key);
  if (!store) return nullptr;
  for (auto& entry : manager_->list_registry_entries()) {
    if (entry.scope.project_key != keys.project_key || entry.scope.workspace_key != keys.workspace_key) continue;
    auto found = std::make_shared<RegisteredScopeEntry>();
    found->scope = std::move(entry.scope);
    found->store = std::move(store);
    return found;
  }
  return nullptr;
}

PacketOutcome ManagerPromptContextEngine::compile_packet(const PacketCompileRequest& request) {
  // The cast gives null both for a missing entry and for one of another type, so either ends in an
  // abstention rather than a crash.
  const auto* entry = dynamic_cast<const RegisteredScopeEntry*>(request.entry.get());
  if (entry == nullptr) return PacketAbstained{.reason = PacketAbstention::kNoCoverage};
  // The workspace path and is_git come from the registered scope, the project path and agent from
  // the request. Of the two budgets, the selection budget is the target to aim at and the other is
  // the hard cap.
  CompileJob job{.store = entry->store,
                 .project_key = request.scope.project_key,
                 .workspace_key = request.scope.workspace_key,
                 .project_path = request.identity.project_path,
                 .workspace_path = entry->scope.workspace_path,
                 .is_git = entry->scope.is_git,
                 .workspace_generation = request.change_generation,
                 .task = request.classification,
                 .session_paths = request.session_paths,
                 .agent_id = request.identity.agent_id,
                 .budget = {.target_chars = request.selection_budget_chars,
                            .cap_chars = request.budget_chars,
                            .time = request.remaining},
                 .enabled = request.config.enabled,
                 .include_untracked = request.config.include_safe_untracked};
  // Fills in a phase only where the classification gave none; a phase already set is kept.
  if (!job.task.phase) job.task.phase = "initial";
  return run_contained_compilation(job);
}

void ManagerPromptContextEngine::record_compile_telemetry(const PacketOutcome& outcome,
                                                          const SessionContextIdentity& identity,
                                                          std::string_view phase, const ContextScopeKeys& scope) {
  std::optional<TelemetryStore> store;
  // Without a project key or an open store, store stays empty and the telemetry is still posted,
  // carrying the manager and the outcome alone.
  if (!scope.project_key.empty()) {
    if (auto handle = manager_->lookup_scope_entry(scope.project_key, scope.workspace_key)) {
      store = TelemetryStore{std::move(handle), scope.project_key, scope.workspace_key};
    }
  }
  // The store write may wait behind an indexing batch; the prompt does not.
  rt::BlockingPool::shared().submit([manager = manager_, outcome, agent = identity.agent_id,
                                     session = identity.session_id, phase = std::string(phase),
                                     store = std::move(store)] {
    // Qualified because the member has the same name. The views passed in were copied to strings
    // above, since the caller's text may be gone when this runs.
    project_context::record_compile_telemetry(*manager, outcome, agent, session, phase, store);
  });
}

void ManagerPromptContextEngine::record_packet_delivery(std::string_view session_id, const PacketDelivery& delivery) {
  std::vector<std::string> cited;
  for (const auto& citation : delivery.citations) cited.push_back(citation.id);
  // The citation ids go to the session's phase metrics on the caller's thread, before the delivery
  // is posted. A delivery without citations skips this step but is still recorded below.
  if (!cited.empty()) (void)record_session_phase_metrics(session_id, "citation", cited, std::nullopt);
  rt::BlockingPool::shared().submit([manager = manager_, session = std::string(session_id), delivery] {
    (void)project_context::record_packet_delivery(*manager, session, delivery.citations, delivery.chars);
  });
}

std::optional<std::string> ManagerPromptContextEngine::file_tool_packet(std::string_view session_id,
                                                                      const std::vector<PacketCitation>& citations) {
  // Runs at once instead of on the pool, because the caller needs the returned value.
  return project_context::record_packet_citations(*manager_, session_id, citations);
}

ContextMetrics* ManagerPromptContextEngine::tool_metrics() { return &manager_->metrics; }

void ManagerPromptContextEngine::record_used_citations(std::string_view session_id, std::string_view packet_id,
                                                       std::vector<std::string> citation_ids) {
  rt::BlockingPool::shared().submit([manager = manager_, session = std::string(session_id),
                                     packet = std::string(packet_id), ids = std::move(citation_ids)] {
    (void)record_observed_citations(*manager, session, packet, ids);
  });
}

void ManagerPromptContextEngine::record_agent_observations(const ContextScopeKeys& scope,
                                                           std::vector<AgentObservation> observations) {
  // The project key names the journal's folder, so a blank one is refused before any work is
  // posted.
  if (observations.empty() || is_blank(scope.project_key)) return;
  // The journal comes first: it is what a rebuilt store is refilled from.
  rt::BlockingPool::shared().submit([manager = manager_, scope, observations = std::move(observations)] {
    // Read when the work runs, not when it was posted, so a switch changed in between is
    // respected.
    const auto config = manager->current_context_config();
    // Both switches govern just the claims remembered in memory; the journal and store steps below
    // run either way.
    if (config.enabled && config.ai_enrichment_enabled) {
      std::vector<Claim> claims;
      claims.reserve(observations.size());
      for (const auto& observation : observations) claims.push_back(observation.claim);
      (void)manager->recent_agent_claims.remember(scope.workspace_key, claims);
    }
    std::optional<std::filesystem::path> folder;
    if (manager->store_root()) {
      folder = *manager->store_root() / scope.project_key;
    } else {
      folder = context_store_path(scope.project_key);
    }
    // With no folder to keep the journal in, the store is skipped as well, so it never holds
    // observations that the journal lacks.
    if (!folder) return;
    (void)append_observations(*folder, observations);
    // A scope without an open store keeps its observations in the journal alone.
    if (auto store = manager->lookup_scope_entry(scope.project_key, scope.workspace_key)) {
      (void)apply_agent_observations(*store, observations);
    }
  });
}

void ManagerPromptContextEngine::record_runtime_proofs(const ContextScopeKeys& scope,
                                                       std::vector<VersionedRuntimeProof> proofs) {
  if (proofs.empty() || is_blank(scope.project_key)) return;
  rt::BlockingPool::shared().submit([manager = manager_, scope, proofs = std::move(proofs)] {
    auto store = manager->lookup_scope_entry(scope.project_key, scope.workspace_key);
    // Unlike observations, proofs have no journal here: without an open store they are dropped.
    if (!store) return;
    for (const auto& filed : proofs) {
      auto inserted =
          insert_runtime_proof(*store, filed.proof, scope.project_key, scope.workspace_key, filed.version);
      // One failed insert is logged and the loop goes on, so the remaining proofs are still tried.
      if (!inserted) {
        QZ_LOG_DEBUG("quillarbor_lib::project_context::tools::report",
                     "[project-context] runtime proof insert failed: {}", inserted.error().display());
      }
    }
  });
}

bool ManagerPromptContextEngine::begin_session_phase_metrics(std::string_view session_id) {
  // After shutdown nothing is begun, and the caller sees false.
  if (is_shut_down()) return false;
  return project_context::begin_session_phase_metrics(*manager_, session_id);
}

// The last argument is unnamed and has no effect. The rest is handed to the free function of the
// same name together with a way to post its slow part.
bool ManagerPromptContextEngine::record_session_phase_metrics(std::string_view session_id, std::string_view kind,
                                                              const std::vector<std::string>& texts,
                                                              std::optional<std::string>) {
  if (is_shut_down()) return false;
  // The evaluation's file reads and store write wait for no indexing batch
  // on the caller's thread.
  return project_context::record_session_phase_metrics(
      *manager_, session_id, kind, texts, [manager = manager_](std::function<void()> work) {
        // The manager is captured though the body does not use it: the share keeps it alive until
        // the work, which may refer to it, has finished.
        rt::BlockingPool::shared().submit([manager, work = std::move(work)] { work(); });
      });
}

std::optional<SessionContextScope> ManagerPromptContextEngine::session_scope(std::string_view session_id) {
  const auto binding = manager_->session_scopes.find(session_id);
  // An unbound session gives none, which lets the caller tell it from a session with a scope.
  if (!binding) return std::nullopt;
  return SessionContextScope{{binding->project_key, binding->workspace_key}, binding->workspace_root};
}

// The command-result digests belong to the agent tools.
void ManagerPromptContextEngine::drop_workspace_result_digests(std::string_view workspace_key) {
  ResultDigests::shared().drop_workspace(workspace_key);
}
// The digests live in one shared instance outside the manager, so this empties them for all
// workspaces, not just those of this engine's manager.
void ManagerPromptContextEngine::drop_all_result_digests() { ResultDigests::shared().drop_all(); }
void ManagerPromptContextEngine::discard_tool_use_result_digest(std::string_view session_id,
                                                                std::string_view tool_use_id) {
  ResultDigests::shared().discard_tool_use(session_id, tool_use_id);
}
void ManagerPromptContextEngine::discard_session_result_digests(std::string_view session_id) {
  ResultDigests::shared().discard_session(session_id);
}
std::optional<std::uint64_t> ManagerPromptContextEngine::open_result_digest_entry(std::string_view session_id,
                                                                                  std::string_view tool_use_id,
                                                                                  std::string_view workspace_key) {
  return ResultDigests::shared().open(session_id, tool_use_id, workspace_key);
}
void ManagerPromptContextEngine::start_verification_evidence(VerificationEvidence evidence) {
  // A change recorded between the command's start and now makes its digest
  // stale: the entry is released rather than completed.
  const auto entry = lookup_context_session_entry(*this, evidence.scope.keys.workspace_key);
  // The generation counts only if the low bit of the second value is set: {7, 1} gives 7, while
  // {7, 0} or no entry gives none. It is read here, before posting, so changes made while the work
  // waits in the pool do not alter it.
  const std::optional<std::uint64_t> generation =
      entry && (entry->second & 1U) != 0 ? std::optional<std::uint64_t>(entry->first) : std::nullopt;
  rt::BlockingPool::shared().submit([evidence = std::move(evidence), generation] {
    (void)capture_verification_evidence(ResultDigests::shared(), evidence, generation);
  });
}

// The live change state the scope's runtime task keeps: every accepted
// batch of watched changes moves the generation on, and it holds only while
// the watcher has missed nothing since the last full reconcile.
std::optional<std::pair<std::uint64_t, std::uint8_t>> ManagerPromptContextEngine::change_generation_entry(
    std::string_view workspace_key) {
  const auto live = manager_->memory.live_state(workspace_key);
  if (!live) return std::nullopt;
  // Packs the completeness flag into the second value: generation 7 gives {7, 1} while the watcher
  // is complete and {7, 0} after it missed something.
  return std::make_pair(live->generation, static_cast<std::uint8_t>(live->complete ? 1 : 0));
}

std::vector<ContextScopeKeys> ManagerPromptContextEngine::list_registry_entries() {
  std::vector<ContextScopeKeys> keys;
  for (const auto& entry : manager_->list_registry_entries()) {
    keys.push_back({entry.scope.project_key, entry.scope.workspace_key});
  }
  return keys;
}

// Queues a job and no more; unlike schedule_context_update it does not start the scope's engine.
// An immediate trigger is filed as a worktree change, any other as a commit.
void ManagerPromptContextEngine::schedule_refresh(std::string_view workspace_key, RefreshTrigger trigger) {
  if (is_shut_down()) return;
  const TriggerReason reason = trigger == RefreshTrigger::kImmediate ? TriggerReason::kWorktree : TriggerReason::kCommit;
  (void)manager_->jobs.push(new_context_job(reason, std::string(workspace_key), {}, JobClock::now()));
}

}  // namespace qz::project_context

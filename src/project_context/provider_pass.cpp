#include "project_context/provider_pass.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "project_context/claim_reconciliation.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/context_status_updates.hpp"
#include "project_context/enrichment_task.hpp"
#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/provider_roster.hpp"
#include "project_context/evidence/text_safety.hpp"
#include "project_context/observation_claims.hpp"
#include "project_context/store/index_writes.hpp"
#include "project_context/store/retrieval_reads.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/workspace/workspace_listing.hpp"
#include "settings/settings_store.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {

namespace {


struct ProviderPhase {
  IndexStage stage;
  std::vector<std::string_view> providers;
};

const std::vector<ProviderPhase>& provider_phases() {
  static const std::vector<ProviderPhase> kPhases = {
      {IndexStage::kRelations, {"generic", "build"}},
      {IndexStage::kGit, {"git"}},
      {IndexStage::kCurated, {"documentation", "recall", "agent"}},
      {IndexStage::kStatic, {"syntax", "semantic"}},
  };
  return kPhases;
}

RosterSwitches read_roster_switches(const settings::ProjectContextConfig& config) {
  RosterSwitches switches;
  switches.agent_learning = config.agent_learning_enabled;
  if (auto loaded = settings::load_app_settings(); loaded.has_value()) {
    switches.documentation = loaded->documentation_enabled;
    switches.recall = loaded->recall.enabled && loaded->recall.mode != settings::RecallMode::kOff;
  }
  return switches;
}

std::vector<IndexedFile> to_indexed(const std::vector<WorkspaceFile>& files) {
  std::vector<IndexedFile> rows;
  rows.reserve(files.size());
  for (const auto& file : files) {
    rows.push_back({file.path, file.content_hash, static_cast<std::int64_t>(file.size), file.mtime_ms,
                    file.classification, file.is_untracked});
  }
  return rows;
}

FingerprintMap to_fingerprints(const std::vector<IndexedFile>& rows) {
  FingerprintMap map;
  for (const auto& row : rows) {
    map.insert_or_assign(row.path, FileFingerprint{static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0)),
                                                   row.mtime_ms, row.content_hash});
  }
  return map;
}

std::uint32_t count_failure(const Result<void, ProjectContextError>& written, std::string_view what,
                            const ContextScope& scope) {
  if (written.has_value()) return 0;
  QZ_LOG_WARN(kManagerLogTarget, "[project-context] {} failed for workspace {}: {}", what, scope.workspace_key,
              written.error().display());
  return 1;
}

// At most this many changed paths are followed to their graph dependents.
constexpr std::size_t kDependentSeedCap = 1000;

// The claims resting on the changed paths (normalised, the first 1000
// distinct) and on the files the graph joins to them; how many it
// invalidated. When that is any, the index has a new generation. A failure
// costs only its own step.
std::uint32_t invalidate_changed_paths(ContextStore& store, const ContextScope& scope,
                                       const std::vector<std::string>& changed) {
  if (changed.empty()) return 0;
  std::vector<std::string> seeds;
  std::set<std::string, std::less<>> seen;
  for (const auto& path : changed) {
    if (seeds.size() >= kDependentSeedCap) break;
    auto normalized = normalize_relative_path(path);
    if (normalized && seen.insert(*normalized).second) seeds.push_back(std::move(*normalized));
  }
  const auto invalidate = [&](const std::vector<std::string>& paths) -> std::uint32_t {
    auto invalidated = invalidate_claims_for_paths(store, scope.project_key, scope.workspace_key, paths);
    if (invalidated.has_value()) return *invalidated;
    QZ_LOG_DEBUG("quillarbor_lib::project_context::graph::invalidation", "project context invalidation degraded: {}",
                 invalidated.error().display());
    return 0;
  };
  std::uint64_t total = invalidate(seeds);
  const auto dependents = graph_dependent_paths(store, scope.project_key, scope.workspace_key, seeds);
  if (!dependents.empty()) total += invalidate(dependents);
  if (total > 0) {
    auto connection = store.lock();
    (void)bump_index_generation(*connection);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// The first wait of an update that yields to the user's work; each
// further deferral doubles it, up to 30 s.
constexpr std::chrono::milliseconds kProviderDeferralBase{250};

// Waits while background work must yield; false when cancelled meanwhile.
boost::asio::awaitable<bool> wait_while_deferred(ContextManager& manager, const sync::CancellationToken& cancel) {
  using namespace boost::asio::experimental::awaitable_operators;
  while (manager.governor.should_defer_background_work(manager.now())) {
    boost::system::error_code error;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    manager.governor.deferred_poll_interval(kProviderDeferralBase));
    (void)co_await (timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error)) ||
                    cancel.cancelled());
    if (cancel.is_cancelled()) co_return false;
  }
  co_return true;
}

// The roster over `listing`, phase by phase, each report persisted. False
// when cancelled at a phase's start (or, for an update, while it yields to
// the user's work before a provider).
boost::asio::awaitable<bool> run_provider_phases(std::shared_ptr<ContextManager> manager, const ContextScope& scope,
                                                 const std::string& job_id, std::shared_ptr<ContextStore> store,
                                                 std::shared_ptr<const WorkspaceListing> listing,
                                                 std::vector<std::string> paths, bool rebuild, bool report_stages,
                                                 bool yield_to_activity, const sync::CancellationToken& cancel,
                                                 std::uint32_t& failed_writes,
                                                 std::vector<StoredClaim>* produced = nullptr) {
  auto config_read = [manager] { return manager->current_context_config(); };
  auto config = co_await rt::run_blocking(std::move(config_read));
  const auto effective = config.has_value() ? *config : settings::default_project_context_config();
  auto switches_read = [effective] { return read_roster_switches(effective); };
  auto switches = co_await rt::run_blocking(std::move(switches_read));
  auto cache = manager->memory.provider_cache(scope.registry_key());
  if (rebuild) cache->clear();
  const auto roster = evidence_provider_roster(switches.has_value() ? *switches : RosterSwitches{}, listing,
                                               scope.workspace_path, cache, manager->curated_readers());
  for (const auto& phase : provider_phases()) {
    if (cancel.is_cancelled()) co_return false;
    for (const auto& provider : roster) {
      if (std::find(phase.providers.begin(), phase.providers.end(), provider->source_id()) == phase.providers.end()) {
        continue;
      }
      if (yield_to_activity && !co_await wait_while_deferred(*manager, cancel)) co_return false;
      if (cancel.is_cancelled()) co_return false;
      ProviderContext request{scope, paths, std::chrono::milliseconds(0), rebuild};
      auto output = co_await run_evidence_provider(provider, std::move(request), cancel.child_token());
      if (produced != nullptr) produced->insert(produced->end(), output.claims.begin(), output.claims.end());
      auto persist = [manager, store, scope, output = std::move(output)] {
        return persist_provider_report(*manager, *store, scope, output);
      };
      auto failed = co_await rt::run_blocking(std::move(persist));
      failed_writes += failed.has_value() ? *failed : 1;
    }
    if (report_stages) {
      auto count = [store, scope] { return count_scope_index(*store, scope.project_key, scope.workspace_key); };
      auto counts = co_await rt::run_blocking(std::move(count));
      mark_stage_progress(*manager, scope, job_id, phase.stage, counts.has_value() ? counts->live_claims : 0);
    }
  }
  co_return true;
}

// The end of a pass: counts, generation, and the final status. A build of
// the index (a scope's first, or one after its store was rebuilt) starts a
// new generation of it; a reconcile or an incremental job has a new one
// only where it invalidated or removed something, which the invalidation
// and the snapshot replacement count themselves.
boost::asio::awaitable<PassOutcome> finish_pass(std::shared_ptr<ContextManager> manager, const ContextScope& scope,
                                                const std::string& job_id, std::shared_ptr<ContextStore> store,
                                                std::uint32_t failed_writes, bool full, bool truncated = false) {
  // A whole pass re-applies what agents reported, so that a rebuilt or
  // replaced store has their observations back as claims.
  auto finish = [manager, store, scope, full] {
    std::size_t reapplied = 0;
    if (full && manager->current_context_config().agent_learning_enabled) {
      reapplied = reapply_journal_claims(*store, scope.project_key, scope.workspace_key);
    }
    const auto counts = count_scope_index(*store, scope.project_key, scope.workspace_key);
    if (full) {
      auto connection = store->lock();
      (void)bump_index_generation(*connection);
    }
    return std::make_pair(counts, reapplied);
  };
  auto finished = co_await rt::run_blocking(std::move(finish));
  const bool observations_reapplied = finished.has_value() && finished->second > 0;
  std::optional<decltype(finished->first)> counts;
  if (finished.has_value()) counts = finished->first;
  PassOutcome outcome;
  outcome.finished = true;
  outcome.failed_writes = failed_writes;
  if (counts.has_value()) {
    outcome.indexed_files = counts->indexed_files;
    outcome.claim_count = counts->live_claims;
  }
  if (failed_writes > 0) {
    QZ_LOG_WARN(kManagerLogTarget, "[project-context] {} store writes failed for workspace {}; the index is partial",
                failed_writes, scope.workspace_key);
    manager->update_scope_status(scope.project_key, scope.workspace_key, job_id, [&](ScopeEntry& entry) {
      entry.state = IndexState::kPartial;
      entry.stage = IndexStage::kComplete;
      entry.last_error_class = ProjectContextErrorKind::kStorage;
      entry.indexed_files = outcome.indexed_files;
      entry.claim_count = outcome.claim_count;
      entry.running_job_id.reset();
    });
  } else if (full) {
    mark_index_complete(*manager, scope, job_id, observations_reapplied, outcome.indexed_files, outcome.claim_count);
  } else {
    // A listing that stopped short leaves the index short too.
    mark_job_finished(*manager, scope, job_id, truncated, outcome.indexed_files, outcome.claim_count);
  }
  co_return outcome;
}

// The coverage flag a source's claims set; none for a source of its own
// kind (the AI enrichment).
bool* coverage_flag(ContextCoverage& coverage, std::string_view source_id) {
  if (source_id == "generic" || source_id == "build") return &coverage.generic;
  if (source_id == "git") return &coverage.git;
  if (source_id == "syntax") return &coverage.syntax;
  if (source_id == "semantic") return &coverage.semantic;
  if (source_id == "documentation") return &coverage.documentation;
  if (source_id == "recall") return &coverage.recall;
  if (source_id == "agent") return &coverage.agent_observations;
  return nullptr;
}

}  // namespace

namespace {

// One output may state what its workspace holds and what the whole project
// holds (the git history): each claim takes the stored id of its equal under
// its own workspace key.
void adopt_stored_claim_ids_by_workspace(ContextStore& store, const std::string& project_key,
                                         std::vector<StoredClaim>& claims) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < claims.size(); ++i) groups[claims[i].workspace_key].push_back(i);
  for (const auto& [workspace, indexes] : groups) {
    std::vector<StoredClaim> group;
    group.reserve(indexes.size());
    for (const auto index : indexes) group.push_back(std::move(claims[index]));
    adopt_stored_claim_ids(store, project_key, workspace, group);
    for (std::size_t k = 0; k < indexes.size(); ++k) claims[indexes[k]] = std::move(group[k]);
  }
}

// The nodes and edges made under no workspace key go to the project's graph,
// the others under `workspace`.
void write_graph_by_workspace(ContextStore& store, const std::string& project_key, const std::string& workspace,
                              const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges) {
  std::vector<GraphNode> own_nodes, wide_nodes;
  std::vector<GraphEdge> own_edges, wide_edges;
  for (const auto& node : nodes) (node.project_wide ? wide_nodes : own_nodes).push_back(node);
  for (const auto& edge : edges) (edge.project_wide ? wide_edges : own_edges).push_back(edge);
  (void)upsert_graph_items(store, project_key, workspace, own_nodes, own_edges);
  (void)upsert_graph_items(store, project_key, "", wide_nodes, wide_edges);
}

}  // namespace

std::uint32_t persist_provider_report(ContextManager& manager, ContextStore& store, const ContextScope& scope,
                                      const ProviderOutput& output) {
  std::uint32_t failed = 0;
  const bool produced = output.completion == SourceCompletion::kComplete ||
                        output.completion == SourceCompletion::kPartial;
  // Only the generic scan sees the whole workspace on every run, so only its
  // complete (or unsupported) run replaces what it stored before. Every other
  // provider, and a generic run cut short, may report just the paths of one
  // job: their output is added to the store and removes nothing, or an
  // incremental job would wipe out what they said about every other file.
  const bool replaces = output.source_id == "generic" && (output.completion == SourceCompletion::kComplete ||
                                                          output.completion == SourceCompletion::kUnsupported);
  // A failed or empty report keeps the source's previous snapshot.
  bool snapshot_held = true;
  if (replaces || produced) {
    SourceSnapshot snapshot{output.source_id, output.claims, output.nodes, output.edges};
    // Everything a provider took from the workspace is untrusted text.
    for (auto& claim : snapshot.claims) sanitize_provider_claim(claim);
    for (auto& node : snapshot.nodes) node.label = bounded_excerpt(node.label);
    // Nothing of an added output is ever removed, so a claim stated again
    // under a fresh id must refresh the stored one rather than add a copy.
    const std::string items_workspace = is_project_wide_source(output.source_id) ? "" : scope.workspace_key;
    if (!replaces) adopt_stored_claim_ids_by_workspace(store, scope.project_key, snapshot.claims);
    // The batch against what other sources stated about the same subjects:
    // the source keeps what survived, and the other sources' claims that lost
    // (or whose conflict went away) are written back.
    std::vector<StoredClaim> others;
    std::vector<StoredClaim> own;
    for (auto& claim : reconcile_claims(store, scope.project_key, scope.workspace_key, snapshot.claims)) {
      (claim.source_id == output.source_id ? own : others).push_back(std::move(claim));
    }
    snapshot.claims = std::move(own);
    if (replaces) {
      const auto written = replace_source_snapshot(store, scope.project_key, scope.workspace_key, snapshot);
      snapshot_held = written.has_value();
      if (!written) {
        // The replacement is one transaction: its failure leaves the previous snapshot in place.
        QZ_LOG_WARN(kManagerLogTarget,
                    "project context generic snapshot was retained after atomic replacement failed: {}",
                    written.error().display());
        ++failed;
      }
    } else {
      const auto written = upsert_claims(store, snapshot.claims);
      snapshot_held = written.has_value();
      failed += count_failure(written, "provider claim write", scope);
      // The graph only backs the claims: a failed write of it leaves them.
      write_graph_by_workspace(store, scope.project_key, items_workspace, snapshot.nodes, snapshot.edges);
    }
    if (!others.empty()) failed += count_failure(upsert_claims(store, others), "reconciled claim write", scope);
  }
  // A source is unhealthy only when its run failed as a whole (it threw, it
  // outran its budget, it could not read its input); a source that is off or
  // has nothing to read says "unsupported" and stays healthy. Notes at "info"
  // level are the run's own remarks, not a message for the user.
  const bool healthy = output.completion != SourceCompletion::kUnavailable;
  std::optional<std::string> message;
  const auto noted = std::find_if(output.diagnostics.begin(), output.diagnostics.end(),
                                  [](const ProviderDiagnostic& d) { return d.severity != "info"; });
  if (noted != output.diagnostics.end()) message = utils::redact_secrets_in_text(noted->message);
  SourceRecord record{output.source_id,
                      output.provider_version,
                      std::string(capability_word(output.capability)),
                      std::string(completion_word(output.completion)),
                      healthy,
                      output.duration_ms,
                      message};
  failed += count_failure(write_source_record(store, scope.project_key, scope.workspace_key, record),
                          "source record write", scope);

  const auto now = now_rfc3339();
  manager.modify_scope_entry(scope.project_key, scope.workspace_key, [&](ScopeEntry& entry) {
    SourceStatus status{output.source_id, now, message, healthy, output.capability, output.completion};
    auto it = std::lower_bound(entry.sources.begin(), entry.sources.end(), status.id,
                               [](const SourceStatus& s, const std::string& id) { return s.id < id; });
    if (it != entry.sources.end() && it->id == status.id) {
      *it = std::move(status);
    } else {
      entry.sources.insert(it, std::move(status));
    }
    // A source covers the scope once it has given claims that the store
    // took; a later run with none, or whose write failed, leaves the flag.
    if (output.claims.empty() || !snapshot_held) return;
    if (bool* flag = coverage_flag(entry.coverage, output.source_id)) *flag = true;
  });
  return failed;
}

boost::asio::awaitable<PassOutcome> run_full_index_pass(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                                        std::string job_id, sync::CancellationToken cancel,
                                                        JobKind mode) {
  auto open = [manager, scope] { return manager->open_scope_store(scope); };
  auto opened = co_await rt::run_blocking(std::move(open));
  std::shared_ptr<ContextStore> store = opened.has_value() ? *opened : nullptr;
  if (!store) {
    mark_store_unavailable(*manager, scope, job_id);
    co_return PassOutcome{};
  }
  if (cancel.is_cancelled()) co_return PassOutcome{};

  struct Listed {
    std::shared_ptr<const WorkspaceListing> listing;
    std::uint32_t failed_writes = 0;
  };
  auto list_and_sync = [manager, scope, store, cancel]() -> Listed {
    const auto config = manager->current_context_config();
    const auto stored = read_scope_files(*store, scope.project_key, scope.workspace_key);
    const auto known = to_fingerprints(stored);
    auto listing = std::make_shared<WorkspaceListing>(
        list_workspace_files(scope, config, known, cancel, listing_read_budget(config)));
    Listed listed;
    std::vector<WorkspaceFile> changed;
    std::set<std::string, std::less<>> listed_paths;
    for (const auto& file : listing->files) {
      listed_paths.insert(file.path);
      auto it = known.find(file.path);
      if (it == known.end() || it->second.content_hash != file.content_hash) changed.push_back(file);
    }
    std::vector<std::string> removed;
    for (const auto& row : stored) {
      if (!listed_paths.contains(row.path)) removed.push_back(row.path);
    }
    if (!changed.empty()) {
      listed.failed_writes += count_failure(upsert_scope_files(*store, scope.project_key, scope.workspace_key,
                                                               to_indexed(changed)),
                                            "file upsert", scope);
    }
    if (!removed.empty()) {
      listed.failed_writes += count_failure(delete_scope_files(*store, scope.project_key, scope.workspace_key, removed),
                                            "file delete", scope);
      auto invalidated = invalidate_claims_for_paths(*store, scope.project_key, scope.workspace_key, removed);
      if (!invalidated.has_value()) {
        listed.failed_writes += count_failure(fail(std::move(invalidated).error()), "claim invalidation", scope);
      }
    }
    manager->memory.remember_fingerprints(scope.workspace_key, *listing, true);
    listed.listing = std::move(listing);
    return listed;
  };
  auto listed = co_await rt::run_blocking(std::move(list_and_sync));
  if (!listed.has_value()) {
    mark_storage_failed(*manager, scope, job_id);
    co_return PassOutcome{};
  }
  mark_scope_building(*manager, scope, job_id, static_cast<std::uint32_t>(listed->listing->files.size()));
  if (cancel.is_cancelled()) co_return PassOutcome{};

  std::uint32_t failed_writes = listed->failed_writes;
  // A build runs its providers back to back.
  const bool ran = co_await run_provider_phases(manager, scope, job_id, store, listed->listing, {},
                                                mode == JobKind::kRebuild, true, false, cancel, failed_writes);
  if (!ran || cancel.is_cancelled()) co_return PassOutcome{};
  co_return co_await finish_pass(manager, scope, job_id, store, failed_writes, true);
}

boost::asio::awaitable<PassOutcome> run_incremental_pass(std::shared_ptr<ContextManager> manager, ContextScope scope,
                                                         std::string job_id, std::vector<std::string> paths,
                                                         sync::CancellationToken cancel, TriggerReason reason,
                                                         JobKind kind) {
  auto open = [manager, scope] { return manager->open_scope_store(scope); };
  auto opened = co_await rt::run_blocking(std::move(open));
  std::shared_ptr<ContextStore> store = opened.has_value() ? *opened : nullptr;
  if (!store) {
    mark_store_unavailable(*manager, scope, job_id);
    co_return PassOutcome{};
  }
  mark_scope_updating(*manager, scope, job_id, job_id);

  struct Listed {
    std::shared_ptr<const WorkspaceListing> listing;
    std::uint32_t failed_writes = 0;
    std::vector<std::string> changed;  // changed and removed paths
    bool truncated = false;
    bool cancelled = false;
  };
  // No paths: the whole workspace, compared with what the store holds.
  const bool whole = paths.empty();
  auto list_changes = [manager, scope, store, paths, cancel, whole]() -> Listed {
    const auto config = manager->current_context_config();
    // What the store holds decides what changed: the workspace's memory only
    // spares the listing from hashing again, and may hold a file whose write
    // to the store failed.
    const std::vector<IndexedFile> stored = read_scope_files(*store, scope.project_key, scope.workspace_key);
    const FingerprintMap stored_hashes = to_fingerprints(stored);
    auto known = whole ? FingerprintMap{} : manager->memory.fingerprints(scope.workspace_key);
    if (known.empty()) known = stored_hashes;
    const auto selected = whole ? list_workspace_files(scope, config, known, cancel, listing_read_budget(config))
                                : list_selected_workspace_files(scope, config, paths, known, cancel);
    // A job stopped while it listed writes nothing: a listing cut short by
    // the stop would make the files it missed look removed.
    if (cancel.is_cancelled()) {
      Listed stopped;
      stopped.cancelled = true;
      return stopped;
    }
    std::set<std::string, std::less<>> present;
    for (const auto& file : selected.files) present.insert(file.path);
    std::vector<std::string> removed;
    if (whole) {
      for (const auto& row : stored) {
        if (!present.contains(row.path)) removed.push_back(row.path);
      }
    } else {
      std::set<std::string, std::less<>> gone;
      for (const auto& path : paths) {
        if (!present.contains(path) && stored_hashes.contains(path)) gone.insert(path);
      }
      removed.assign(gone.begin(), gone.end());
    }
    std::vector<WorkspaceFile> changed;
    std::vector<std::string> touched;
    for (const auto& file : selected.files) {
      auto it = stored_hashes.find(file.path);
      if (it == stored_hashes.end() || it->second.content_hash != file.content_hash) {
        changed.push_back(file);
        touched.push_back(file.path);
      }
    }
    touched.insert(touched.end(), removed.begin(), removed.end());
    Listed listed;
    if (!changed.empty()) {
      listed.failed_writes += count_failure(upsert_scope_files(*store, scope.project_key, scope.workspace_key,
                                                               to_indexed(changed)),
                                            "file upsert", scope);
    }
    if (!removed.empty()) {
      listed.failed_writes += count_failure(delete_scope_files(*store, scope.project_key, scope.workspace_key, removed),
                                            "file delete", scope);
    }
    if (!touched.empty()) {
      auto invalidated = invalidate_claims_for_paths(*store, scope.project_key, scope.workspace_key, touched);
      if (!invalidated.has_value()) {
        listed.failed_writes += count_failure(fail(std::move(invalidated).error()), "claim invalidation", scope);
      }
      (void)invalidate_changed_paths(*store, scope, touched);
    }
    manager->memory.remember_fingerprints(scope.workspace_key, selected, whole);
    manager->memory.forget_fingerprints(scope.workspace_key, removed);
    listed.changed = std::move(touched);
    listed.truncated = selected.truncated;
    listed.listing = std::make_shared<WorkspaceListing>(whole ? selected
                                                              : complete_partial_listing(selected, known, removed));
    return listed;
  };
  auto listed = co_await rt::run_blocking(std::move(list_changes));
  if (!listed.has_value()) {
    mark_storage_failed(*manager, scope, job_id);
    co_return PassOutcome{};
  }
  if (listed->cancelled) {
    clear_running_job(*manager, scope, job_id);
    co_return PassOutcome{};
  }
  std::uint32_t failed_writes = listed->failed_writes;
  std::vector<StoredClaim> produced;
  // A reconcile only catches up with what changed; the other jobs ask the
  // providers about their paths even when no file changed.
  const bool nothing_changed = listed->changed.empty();
  if (!(nothing_changed && kind == JobKind::kReconcile)) {
    // The providers look at what changed; when nothing did, at the job's own
    // paths (none: the whole workspace).
    std::vector<std::string> pass_paths = nothing_changed ? paths : std::move(listed->changed);
    // An update yields between its providers while the user builds, prompts or types.
    (void)co_await run_provider_phases(manager, scope, job_id, store, listed->listing, std::move(pass_paths), false,
                                       false, true, cancel, failed_writes, &produced);
  }
  // A job stopped among its providers keeps what they stored and still ends
  // with the counts of it; only the enrichment is left for a later job.
  if (!cancel.is_cancelled()) {
    co_await run_ai_enrichment(manager, scope, store, reason, std::move(produced), cancel);
  }
  co_return co_await finish_pass(manager, scope, job_id, store, failed_writes, false, listed->truncated);
}

}  // namespace qz::project_context

/*
 * Compiles a task into a packet of cited context, or into a stated reason for giving none.
 * run_contained_compilation takes a snapshot of the index generation and the git state and hands
 * it to compile_context_packet, which narrows one list of candidates step by step until the rest
 * is rendered. Each return from those phases goes through one closure that stamps the elapsed time
 * and the statistics gathered so far, so abstentions carry figures too. The index generation is
 * read a second time when the phases start, and comparing the two readings decides whether the
 * packet is labelled stale.
 */
#include "project_context/packet_compilation.hpp"

#include <algorithm>
#include <exception>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/candidate_rerank.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/task_reading.hpp"
#include "project_context/compiler/value_gate.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {
namespace {

// Bounds the git read on its own, outside the job's time budget, whose clock starts only in
// compile_context_packet.
constexpr std::chrono::milliseconds kLiveGitLimit{2000};
constexpr std::uint64_t kSmallestCap = 2000;
constexpr std::uint64_t kLargestCap = 12000;

std::vector<std::string> collect_source_mix(const std::vector<ContextCandidate>& items) {
  std::vector<std::string> mix;
  for (const auto& item : items) {
    for (const auto& evidence : item.evidence) {
      if (!evidence.source_type.empty() &&
          std::find(mix.begin(), mix.end(), evidence.source_type) == mix.end()) {
        mix.push_back(evidence.source_type);
      }
    }
  }
  // Sorting makes the list independent of the order in which the items were ranked.
  std::sort(mix.begin(), mix.end());
  return mix;
}

bool holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A path whose live fingerprint is known is stale only against a recorded
// hash that differs; one without is stale when it changed or was unreadable.
bool is_path_stale(const std::string& path, const std::optional<std::string>& recorded_hash,
                   const CompileLiveState& live) {
  if (const auto found = live.fingerprints.find(path); found != live.fingerprints.end()) {
    // A missing or blank recorded hash cannot show a difference, so the path counts as current
    // even if it is also listed as changed.
    return recorded_hash && !is_blank(*recorded_hash) && *recorded_hash != found->second;
  }
  return holds(live.packet.changed_paths, path) || holds(live.unreadable_requested, path);
}

std::vector<PacketPart> packet_parts(const RenderedPacket& rendered) {
  std::vector<PacketPart> parts;
  for (const auto& item : rendered.items) {
    // Items without a citation yield no part, so there can be fewer parts than rendered items.
    if (!item.citation) continue;
    const auto& cited = *item.citation;
    // An absent path travels as an empty string, which write_packet_citations stores as null.
    PacketCitation citation{.id = cited.id,
                            .path = cited.path.value_or(""),
                            .revision = cited.revision,
                            .symbol = cited.symbol,
                            .line = cited.line};
    parts.push_back({.first_text = cited.id,
                     .citations = {std::move(citation)},
                     .tokens = static_cast<std::uint32_t>(estimate_tokens(utf8_char_count(item.text)))});
  }
  return parts;
}

}  // namespace

bool is_stale_against_live_state(const ContextCandidate& item, const CompileLiveState& live) {
  // Without any live information none of the path tests below could succeed, so the loop is
  // skipped.
  if (live.fingerprints.empty() && live.packet.changed_paths.empty() && live.unreadable_requested.empty()) {
    return false;
  }
  bool any_evidence_path = false;
  for (const auto& evidence : item.evidence) {
    if (!evidence.path) continue;
    any_evidence_path = true;
    // One stale evidence path is enough to condemn the item, however many others still match.
    if (is_path_stale(*evidence.path, evidence.content_hash, live)) return true;
  }
  // Once evidence paths exist, they alone settle the matter. An item that names no file, or
  // several, is not judged by its own paths.
  if (any_evidence_path || item.paths.size() != 1) return false;
  // A claim of the store records no content hash of its own file.
  return is_path_stale(item.paths.front(), std::nullopt, live);
}

CompileBudget compile_budget_for(std::uint64_t budget_chars, std::chrono::nanoseconds remaining) {
  const std::uint64_t cap = std::clamp(budget_chars, kSmallestCap, kLargestCap);
  // A request for 9000 gives a cap of 9000 and a target of 6000; 500 is raised to 2000 with a
  // target of 1333, and 50000 is cut to 12000 with a target of 8000. Multiplying before dividing
  // keeps the rounding loss below one character.
  return {.target_chars = cap * 2 / 3, .cap_chars = cap, .time = remaining};
}

PacketOutcome compile_context_packet(const CompileJob& job, const CompileLiveState& live,
                                     const std::function<void()>& phases_hook) {
  // Taken first, so that reading the task and the index generation count against the budget.
  const auto started = job.now();
  CompileStats stats;
  const TaskReading reading = classify_task_type(job.task);
  stats.risk = std::string(task_risk_text(reading.risk));
  stats.task_type = std::string(task_type_text(reading.type));
  stats.index_generation = job.store ? read_store_index_generation(*job.store) : 0;
  stats.live_state_generation = live.packet.live_state_generation;

  const auto over_budget = [&] { return job.now() - started >= job.budget.time; };
  // Moves stats out, so it has to be their last use on any path. The elapsed time is floored at
  // zero because the injected clock may step backwards and the field is unsigned, where a negative
  // value would turn into a huge one.
  const auto finish = [&](auto outcome) -> PacketOutcome {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(job.now() - started).count();
    stats.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
    outcome.stats = std::move(stats);
    return outcome;
  };
  const auto abstain = [&](PacketAbstention reason) { return finish(PacketAbstained{.reason = reason}); };

  // The order of these checks fixes which reason is reported: a disabled job with a blank task
  // gives kDisabled. A missing store is tested last and counts as unavailable, not as an
  // abstention.
  if (!job.enabled) return abstain(PacketAbstention::kDisabled);
  if (is_blank(job.task.task_text)) return abstain(PacketAbstention::kEmptyTask);
  if (is_blank(job.project_path)) return abstain(PacketAbstention::kScopeUnresolved);
  if (over_budget()) return abstain(PacketAbstention::kDeadline);
  if (!job.store) return finish(PacketUnavailable{.reason = "storage"});

  // Retrieval is given two fifths of the whole time, so a budget of 100 ms allows it 40 ms and
  // leaves the rest to the later phases. The input points at job.task and must not outlive the
  // job.
  RetrievalInput input{.project_key = job.project_key,
                       .workspace_key = job.workspace_key,
                       .task = &job.task,
                       .type = reading.type,
                       .risk = reading.risk,
                       .live_changed_paths = live.packet.changed_paths,
                       .session_changed_paths = job.session_paths,
                       .checkout = {.is_git = job.is_git,
                                    .branch = live.packet.branch,
                                    .head = live.packet.head,
                                    .detached = live.packet.detached,
                                    .dirty_generation = live.packet.live_state_generation,
                                    .workspace_generation = job.workspace_generation,
                                    .incomplete = live.packet.partial},
                       .cap = kRetrievalCandidateCap,
                       .budget = job.budget.time * 2 / 5,
                       .now = job.now};
  std::vector<ContextCandidate> candidates = retrieve_context_candidates(*job.store, input);
  stats.candidate_count = candidates.size();
  if (candidates.empty()) {
    // An empty list after the deadline may only mean that retrieval was cut short, so it is
    // reported as a timeout; within the budget it means the scope has nothing to offer.
    if (over_budget()) return finish(PacketUnavailable{.reason = "timeout"});
    return abstain(PacketAbstention::kNoCoverage);
  }
  if (over_budget()) return abstain(PacketAbstention::kDeadline);
  RerankContext rerank{.task = &job.task,
                       .type = reading.type,
                       .risk = reading.risk,
                       .live_workspace_key = job.workspace_key,
                       .live_changed_paths = live.packet.changed_paths};
  std::vector<ContextCandidate> ranked = rerank_context_candidates(std::move(candidates), rerank);
  if (phases_hook) phases_hook();
  if (over_budget()) return abstain(PacketAbstention::kDeadline);
  // Read before ranked is moved into the gate, because the choice of a reason below still needs
  // the number.
  const std::size_t ranked_count = ranked.size();
  ValueGateResult gated = gate_packet_value(std::move(ranked), job.task, job.budget.cap_chars, job.agent_id);
  stats.stale_excluded = gated.stale_excluded;
  stats.conflict_excluded = gated.conflict_excluded;
  if (gated.kept.empty()) {
    if (ranked_count == 0) return abstain(PacketAbstention::kNoRelevantEvidence);
    // With 5 items ranked, 2 dropped as stale and 1 as conflicting, 3 < 5 shows that others fell
    // for their value. If all 5 were stale or conflicting, the reason after this block applies.
    if (gated.stale_excluded + gated.conflict_excluded < ranked_count) {
      return abstain(PacketAbstention::kValueBelowCost);
    }
    return abstain(PacketAbstention::kAllStaleOrConflicted);
  }
  if (over_budget()) return abstain(PacketAbstention::kDeadline);

  std::vector<ContextCandidate> items;
  const bool impact = job.task.phase == "impact";
  // The gate's order is kept, since items are only passed on or left out.
  for (auto& item : gated.kept) {
    if (!is_stale_against_live_state(item, live)) {
      items.push_back(std::move(item));
    } else if (impact) {
      // In the impact phase a stale item stays in the packet with this mark and is not counted as
      // excluded.
      item.stale_reasons.emplace_back("live-fingerprint");
      items.push_back(std::move(item));
    } else {
      ++stats.stale_excluded;
    }
  }
  if (items.empty()) return abstain(PacketAbstention::kAllStaleOrConflicted);
  if (over_budget()) return abstain(PacketAbstention::kDeadline);

  PacketHeader header{.project_key = job.project_key, .workspace_key = job.workspace_key};
  std::string status = "current";
  // A partial live read outranks staleness. If the snapshot recorded generation 4 and this run
  // read 5, the index moved on in between and the packet is labelled stale.
  if (live.packet.partial) {
    status = "partial";
  } else if (live.recorded_index_generation < stats.index_generation) {
    status = "stale";
  }
  const std::string generated_at = job.generated_at.empty() ? now_rfc3339() : job.generated_at;
  RenderedPacket rendered = render_packet_sections(
      header, live.packet, items, {.target_chars = job.budget.target_chars, .cap_chars = job.budget.cap_chars},
      std::move(status), generated_at);
  stats.selected_count = items.size();
  stats.injected_chars = utf8_char_count(rendered.text);
  stats.estimated_tokens = estimate_tokens(stats.injected_chars);
  stats.citation_count = rendered.citations.size();
  stats.source_mix = collect_source_mix(items);
  std::vector<PacketPart> parts = packet_parts(rendered);
  return finish(CompiledPacket{.text = std::move(rendered.text), .parts = std::move(parts)});
}

PacketOutcome run_contained_compilation(const CompileJob& job, const std::function<void()>& phases_hook) {
  try {
    CompileLiveState live;
    // Read before the git state: an index pass that raises the generation during that read leaves
    // this number below the one compile_context_packet reads, which is how the packet comes to be
    // labelled stale.
    live.recorded_index_generation = job.store ? read_store_index_generation(*job.store) : 0;
    const LiveGitState state = read_live_git_state(LiveGitRequest{.project_key = job.project_key,
                                                                  .workspace_key = job.workspace_key,
                                                                  .workspace_path = job.workspace_path,
                                                                  .is_git = job.is_git,
                                                                  .requested_paths = job.task.mentioned_paths,
                                                                  .include_untracked = job.include_untracked,
                                                                  .index_generation = live.recorded_index_generation,
                                                                  .limit = kLiveGitLimit});
    live.packet.branch = state.branch;
    live.packet.head = state.head;
    live.packet.detached = state.detached;
    live.packet.operation = state.operation;
    live.packet.changed_paths = state.changed_paths();
    live.packet.live_state_generation = state.live_state_generation;
    live.packet.partial = state.partial;
    // The fingerprints and the unreadable paths serve the staleness filter; rendering is given
    // live.packet alone.
    live.fingerprints = state.fingerprints;
    live.unreadable_requested = state.unreadable_requested;
    return compile_context_packet(job, live, phases_hook);
  } catch (...) {
    QZ_LOG_ERROR(kManagerLogTarget, "project context compilation panicked and was contained");
    // The statistics gathered by the failed run are lost with its stack, so the outcome carries
    // default ones.
    return PacketUnavailable{.reason = "panic", .stats = {}};
  }
}

}  // namespace qz::project_context

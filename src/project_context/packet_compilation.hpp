#pragma once
// The packet compilation driver: turns a task into one outcome (a rendered,
// cited packet, a reasoned abstention, or "unavailable") by running
// retrieval, rerank, the value gate, the live-state filter and rendering in
// order, checking the time budget between the phases on an injected clock.
// The contained form reads the index generation and the live state before
// the budget's clock starts and turns any exception of the phases into
// "unavailable" with reason "panic". Writes nothing to the store. Blocking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project_context/compiler/context_candidate.hpp"
#include "project_context/compiler/packet_rendering.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

class ContextStore;

struct CompileBudget {
  std::uint64_t target_chars = 0;
  std::uint64_t cap_chars = 0;
  std::chrono::nanoseconds time{0};
};

// The cap clamped to 2000..12000 and two thirds of it, rounded down; the
// time is 150 ms less what the caller already spent.
[[nodiscard]] CompileBudget compile_budget_for(std::uint64_t budget_chars, std::chrono::nanoseconds remaining);

struct CompileJob {
  std::shared_ptr<ContextStore> store = {};
  std::string project_key = {};
  std::string workspace_key = {};
  std::string project_path = {};
  std::string workspace_path = {};
  bool is_git = false;
  // The workspace's change generation (0 when unknown): with the live
  // state it names the exact checkout runtime proofs are recorded against.
  std::uint64_t workspace_generation = 0;
  TaskClassification task = {};
  std::vector<std::string> session_paths = {};
  std::string agent_id = {};
  CompileBudget budget = {};
  bool enabled = true;
  bool include_untracked = false;  // whether the live state lists untracked files
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The instant printed in the packet; the current time when unset.
  std::string generated_at = {};
};

// The live state a compilation is checked against, read before its clock.
struct CompileLiveState {
  PacketLiveState packet = {};
  std::int64_t recorded_index_generation = 0;
  // The content fingerprint of each readable path the task named or that
  // changed, and the named paths that could not be read.
  std::map<std::string, std::string> fingerprints = {};
  std::vector<std::string> unreadable_requested = {};
};

// Whether the working tree has moved on from what the item was indexed
// from: an evidence path whose live fingerprint differs from the recorded
// content hash, or, without a live fingerprint, one that changed or could
// not be read. Without evidence paths, the same for the item's own file
// when it names exactly one.
[[nodiscard]] bool is_stale_against_live_state(const ContextCandidate& item, const CompileLiveState& live);

// Runs the phases over `live`. `phases_hook`, when set, runs between
// rerank and the gate (a seam for failure tests).
[[nodiscard]] PacketOutcome compile_context_packet(const CompileJob& job, const CompileLiveState& live,
                                                   const std::function<void()>& phases_hook = {});

// The live-state read, then the phases, inside one failure boundary.
[[nodiscard]] PacketOutcome run_contained_compilation(const CompileJob& job,
                                                      const std::function<void()>& phases_hook = {});

}  // namespace qz::project_context

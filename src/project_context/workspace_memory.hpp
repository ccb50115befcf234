#pragma once
// What the engine keeps in memory per workspace between jobs: the
// fingerprints of the last listing (so that the next one reuses unchanged
// files' hashes), the live change state (whether the watcher saw every
// change since the last full reconcile), and the providers' shared caches
// (per scope). Nothing here is persisted; the settings switch-off and the
// release of a scope forget it.
//
// Lock order: one leaf mutex per table, never two together.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/guarded.hpp"
#include "project_context/evidence/generic/text_evidence.hpp"
#include "project_context/workspace/workspace_listing.hpp"

namespace qz::project_context {

struct LiveChangeState {
  std::uint64_t generation = 1;
  bool complete = true;  // false: events were lost, a full reconcile is due
};

class WorkspaceMemory {
 public:
  // Replaces (full) or updates the workspace's fingerprints from the listing.
  void remember_fingerprints(const std::string& workspace_key, const WorkspaceListing& listing, bool full);
  void forget_fingerprints(const std::string& workspace_key, const std::vector<std::string>& paths);
  [[nodiscard]] FingerprintMap fingerprints(std::string_view workspace_key) const;

  // Creates the state (generation 1, complete) unless it exists.
  void ensure_live_state(const std::string& workspace_key);
  void mark_watch_incomplete(const std::string& workspace_key);
  // A full reconcile saw everything: complete again.
  void mark_live_complete(const std::string& workspace_key);
  // One accepted batch of changes (saturating).
  void count_change_batch(const std::string& workspace_key);
  [[nodiscard]] std::optional<LiveChangeState> live_state(std::string_view workspace_key) const;

  // The generic provider's text evidence of one scope, kept between its runs.
  [[nodiscard]] std::shared_ptr<TextEvidenceCache> provider_cache(const std::string& registry_key);

  // What a workspace's index stood for, once its store was rebuilt: the
  // fingerprints and the scope's provider cache.
  void forget_index(const std::string& workspace_key, const std::string& registry_key);
  // A released scope's state.
  void forget_scope(const std::string& workspace_key, const std::string& registry_key);
  // Everything (project context switched off).
  void clear();

 private:
  mutable sync::Guarded<std::map<std::string, FingerprintMap, std::less<>>> fingerprints_;
  mutable sync::Guarded<std::map<std::string, LiveChangeState, std::less<>>> live_;
  sync::Guarded<std::map<std::string, std::shared_ptr<TextEvidenceCache>, std::less<>>> caches_;
};

}  // namespace qz::project_context

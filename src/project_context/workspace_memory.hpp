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
#include "project_context/workspace_listing.hpp"

namespace qz::project_context {

struct LiveChangeState {
  std::uint64_t generation = 1;
  bool complete = true;  // false: events were lost, a full reconcile is due
};

// A provider's evidence cache of one scope, bounded by entries and bytes.
class ProviderCache {
 public:
  static constexpr std::size_t kEntryLimit = 2000;
  static constexpr std::size_t kByteLimit = 16 * 1024 * 1024;

  // Stores `value`, evicting the oldest entries beyond the bounds.
  void put(const std::string& key, std::string value);
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  void clear();
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::string>, std::less<>> entries_;  // key -> (order, value)
  std::uint64_t counter_ = 0;
  std::size_t bytes_ = 0;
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

  [[nodiscard]] std::shared_ptr<ProviderCache> provider_cache(const std::string& registry_key);

  // A released scope's state.
  void forget_scope(const std::string& workspace_key, const std::string& registry_key);
  // Everything (project context switched off).
  void clear();

 private:
  mutable sync::Guarded<std::map<std::string, FingerprintMap, std::less<>>> fingerprints_;
  mutable sync::Guarded<std::map<std::string, LiveChangeState, std::less<>>> live_;
  sync::Guarded<std::map<std::string, std::shared_ptr<ProviderCache>, std::less<>>> caches_;
};

}  // namespace qz::project_context

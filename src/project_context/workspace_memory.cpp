/*
 * Keeps three tables in memory, two by workspace key and one by registry key, and hands out copies
 * or shared pointers rather than references into them. A listing's fingerprints go in through
 * remember_fingerprints and come back as the known hashes for a later listing. The live state is a
 * generation counter plus a completeness flag, and its writers create a missing entry on first
 * use. Each table has its own lock.
 */
#include "project_context/workspace_memory.hpp"

#include <algorithm>

namespace qz::project_context {

void WorkspaceMemory::remember_fingerprints(const std::string& workspace_key, const WorkspaceListing& listing,
                                            bool full) {
  FingerprintMap fresh;
  for (const auto& file : listing.files) {
    fresh.insert_or_assign(file.path, FileFingerprint{file.size, file.mtime_ms, file.content_hash});
  }
  // The new entries are built before locking, so the table is held only for the merge.
  auto table = fingerprints_.lock();
  auto& known = (*table)[workspace_key];
  // A full listing replaces the map, which drops files that are gone. A partial one only
  // overwrites: with a and b known, a listing of b alone leaves a in place.
  if (full) {
    known = std::move(fresh);
    return;
  }
  for (auto& [path, fingerprint] : fresh) known.insert_or_assign(path, std::move(fingerprint));
}

void WorkspaceMemory::forget_fingerprints(const std::string& workspace_key, const std::vector<std::string>& paths) {
  auto table = fingerprints_.lock();
  auto it = table->find(workspace_key);
  if (it == table->end()) return;
  for (const auto& path : paths) it->second.erase(path);
}

FingerprintMap WorkspaceMemory::fingerprints(std::string_view workspace_key) const {
  auto table = fingerprints_.lock();
  auto it = table->find(workspace_key);
  return it == table->end() ? FingerprintMap{} : it->second;
}

void WorkspaceMemory::ensure_live_state(const std::string& workspace_key) { (void)live_.lock()->try_emplace(workspace_key); }

void WorkspaceMemory::mark_watch_incomplete(const std::string& workspace_key) {
  (*live_.lock())[workspace_key].complete = false;
}

void WorkspaceMemory::mark_live_complete(const std::string& workspace_key) {
  auto table = live_.lock();
  auto& state = (*table)[workspace_key];
  state.complete = true;
  state.generation = std::max<std::uint64_t>(state.generation, 1);
}

void WorkspaceMemory::count_change_batch(const std::string& workspace_key) {
  auto table = live_.lock();
  auto& state = (*table)[workspace_key];
  if (state.generation < UINT64_MAX) ++state.generation;
}

std::optional<LiveChangeState> WorkspaceMemory::live_state(std::string_view workspace_key) const {
  auto table = live_.lock();
  auto it = table->find(workspace_key);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<TextEvidenceCache> WorkspaceMemory::provider_cache(const std::string& registry_key) {
  auto table = caches_.lock();
  auto& cache = (*table)[registry_key];
  // The lookup inserted a null pointer for a new key. Filling it under the same lock gives
  // concurrent callers one shared cache.
  if (!cache) cache = std::make_shared<TextEvidenceCache>();
  return cache;
}

void WorkspaceMemory::forget_index(const std::string& workspace_key, const std::string& registry_key) {
  // The temporary lock ends with its statement, so no two tables are ever held together.
  fingerprints_.lock()->erase(workspace_key);
  caches_.lock()->erase(registry_key);
}

void WorkspaceMemory::forget_scope(const std::string& workspace_key, const std::string& registry_key) {
  fingerprints_.lock()->erase(workspace_key);
  live_.lock()->erase(workspace_key);
  caches_.lock()->erase(registry_key);
}

void WorkspaceMemory::clear() {
  fingerprints_.lock()->clear();
  live_.lock()->clear();
  caches_.lock()->clear();
}

}  // namespace qz::project_context

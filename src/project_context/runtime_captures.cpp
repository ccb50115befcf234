/*
 * Tracks captures from registration to result in one locked queue. A caller registers first and
 * keeps the returned key, which the capture task later uses to complete or drop the entry. An
 * entry can be pushed out by newer ones before that, so every lookup by key accepts finding
 * nothing.
 */
#include "project_context/runtime_captures.hpp"

#include <algorithm>

namespace qz::project_context {

RuntimeCaptureRegistry& RuntimeCaptureRegistry::shared() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static RuntimeCaptureRegistry registry;
  return registry;
}

RuntimeCaptureKey RuntimeCaptureRegistry::register_pending(std::string first, std::string second) {
  auto queue = queue_.lock();
  // The number is drawn under the same lock as the append, so queue order matches sequence order
  // and equal texts still give distinct keys.
  RuntimeCaptureKey key{std::move(first), std::move(second), queue->next_sequence++};
  queue->entries.push_back(Entry{key, std::nullopt});
  while (queue->entries.size() > kCapacity) queue->entries.pop_front();
  return key;
}

void RuntimeCaptureRegistry::complete(const RuntimeCaptureKey& key, json::Value record) {
  auto queue = queue_.lock();
  auto found = std::find_if(queue->entries.begin(), queue->entries.end(),
                            [&key](const Entry& entry) { return entry.key == key; });
  // The first record wins; completing an entry again changes nothing.
  if (found != queue->entries.end() && !found->record) found->record = std::move(record);
}

void RuntimeCaptureRegistry::drop(const RuntimeCaptureKey& key) {
  auto queue = queue_.lock();
  std::erase_if(queue->entries, [&key](const Entry& entry) { return entry.key == key; });
}

std::optional<json::Value> RuntimeCaptureRegistry::completed_record(const RuntimeCaptureKey& key) {
  auto queue = queue_.lock();
  for (const auto& entry : queue->entries) {
    if (entry.key == key) return entry.record;
  }
  return std::nullopt;
}

bool RuntimeCaptureRegistry::contains(const RuntimeCaptureKey& key) {
  auto queue = queue_.lock();
  return std::any_of(queue->entries.begin(), queue->entries.end(),
                     [&key](const Entry& entry) { return entry.key == key; });
}

}  // namespace qz::project_context

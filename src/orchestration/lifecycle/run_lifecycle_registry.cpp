/*
 * Admits one lifecycle transition per run and hands out the run's shared effect fence. A
 * transition lasts while its id is in the set, and the guard's release removes it; fences are kept
 * by weak pointers, so their holders decide how long they live.
 */
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"

namespace qz::orchestration {

void RunLifecycleGuard::release() {
  // The exchange empties the pointer first, so a second release or the destructor after it does
  // nothing.
  if (RunLifecycleRegistry* registry = std::exchange(registry_, nullptr)) registry->end_transition(run_id_);
}

Result<RunLifecycleGuard, std::string> RunLifecycleRegistry::begin_transition(std::string_view run_id) {
  const std::string trimmed(trim_white_space(run_id));
  if (trimmed.empty()) return fail(std::string("runId must not be empty"));
  // Insertion is both test and claim under one lock, so of two simultaneous callers only one
  // succeeds.
  if (!transitions_.lock()->insert(trimmed).second) {
    return fail(
        fmt::format("An orchestration lifecycle transition is already "
                    "in progress for run {}",
                    trimmed));
  }
  return RunLifecycleGuard(this, trimmed);
}

void RunLifecycleRegistry::end_transition(const std::string& run_id) { transitions_.lock()->erase(run_id); }

Result<std::shared_ptr<EffectFence>, std::string> RunLifecycleRegistry::effect_fence(std::string_view run_id) {
  const std::string_view trimmed = trim_white_space(run_id);
  if (trimmed.empty()) return fail(std::string("Orchestration effect fence runId cannot be empty"));
  auto fences = fences_.lock();
  std::erase_if(*fences, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = fences->find(trimmed); found != fences->end()) {
    // The last holder can let go after the pruning above, without this lock, so the pointer is
    // tested again and an expired entry is replaced below.
    if (std::shared_ptr<EffectFence> live = found->second.lock()) return live;
  }
  auto fresh = std::make_shared<EffectFence>();
  (*fences)[std::string(trimmed)] = fresh;
  return fresh;
}

std::size_t RunLifecycleRegistry::fence_entries() { return fences_.lock()->size(); }

}  // namespace qz::orchestration

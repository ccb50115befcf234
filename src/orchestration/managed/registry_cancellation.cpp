/*
 * Adapts the managed session registry and the run lifecycle registry to the cancellation interface
 * of the session side. A caller first gets an entry from find_entry, then passes the same entry
 * back to close_and_settle and retire_entry, where entry_of recovers the registry's own handle
 * from its type-erased identity. The installer at the end builds both objects around one shared
 * registry.
 */
#include "orchestration/managed/registry_cancellation.hpp"

#include <fmt/format.h>

#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/teardown_settlement.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration::managed {

// Constness is cast away first because a static cast cannot remove it. The cast back is unchecked,
// so the identity must be one that find_entry stored; a null identity stays null.
EntryHandle entry_of(const agents::ManagedSessionEntry& entry) {
  return std::static_pointer_cast<OrchestrationSessionEntry>(std::const_pointer_cast<void>(entry.identity));
}

Result<std::optional<agents::ManagedSessionEntry>, std::string> RegistryCancellation::find_entry(
    const std::string& session_id) {
  QZ_TRY(const EntryHandle entry, registry_->find(session_id));
  // A retired entry is reported as absent, even if the registry still returns it.
  if (!entry || entry->retired.load()) return std::optional<agents::ManagedSessionEntry>();
  // The published flag is a snapshot taken here, while the identity shares ownership of the live
  // entry.
  return std::optional(agents::ManagedSessionEntry{.owner = entry->owner,
                                                   .purpose = entry->purpose,
                                                   .published = entry->published.load(),
                                                   .close_authority = entry->turn_lock,
                                                   .identity = entry});
}

boost::asio::awaitable<Result<std::shared_ptr<void>, std::string>> RegistryCancellation::hold_effect_fence_for_writing(
    std::string run_id) {
  QZ_CO_TRY(std::shared_ptr<EffectFence> fence, lifecycle_.effect_fence(run_id));
  // Members are destroyed in reverse order, so the hold is released before the fence it belongs
  // to. The caller sees only an untyped pointer, and dropping its last copy gives the fence back.
  struct Held {
    std::shared_ptr<EffectFence> fence;
    std::optional<EffectFence::Hold> hold;
  };
  auto held = std::make_shared<Held>();
  held->fence = std::move(fence);
  held->hold.emplace(co_await held->fence->hold_exclusive());
  co_return std::shared_ptr<void>(std::move(held));
}

boost::asio::awaitable<Result<void, std::string>> RegistryCancellation::close_and_settle(
    std::string session_id, agents::ManagedSessionEntry entry) {
  EntryHandle handle = entry_of(entry);
  if (!handle) co_return fail(fmt::format("Session {} is not owned by the orchestrator", session_id));
  SettlementContext context{core_, *registry_, lifecycle_};
  co_return co_await settle_managed_session_after_teardown(context, std::move(session_id), std::move(handle));
}

Result<bool, std::string> RegistryCancellation::retire_entry(const std::string& session_id,
                                                             const agents::ManagedSessionEntry& entry) {
  return registry_->retire_exact_session_entry(session_id, entry_of(entry));
}

void install_managed_sessions(sessions::SessionCore& core, RunLifecycleRegistry& lifecycle,
                              std::optional<boost::asio::any_io_executor> executor) {
  auto registry = std::make_shared<ManagedSessionRegistry>();
  // Attached before the registry goes into its slot, so a reader of the slot finds it already
  // bound to its lifecycle and database.
  registry->attach(lifecycle, core.database());
  // Without an executor the registry still works, but request_policy_rejection_staging then only
  // logs an error.
  if (executor) registry->set_task_executor(std::move(*executor));
  core.orchestration_sessions() = registry;
  core.managed_session_cancellation() = std::make_shared<RegistryCancellation>(core, registry, lifecycle);
}

}  // namespace qz::orchestration::managed

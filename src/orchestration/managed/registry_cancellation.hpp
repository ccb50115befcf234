#pragma once
// The orchestration's answers to the cancellation of a managed session
// (sessions/managed_session_cancel): the session's registry entry (its turn
// lock is the close authority, the entry itself its identity), the run's
// effect fence, the settlement after teardown and the entry's retirement.
// Private review bindings stay the review registry's.

#include <memory>

#include "agents/events/managed_session_cancellation.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration {
class RunLifecycleRegistry;
}

namespace qz::orchestration::managed {

class RegistryCancellation final : public agents::ManagedSessionCancellation {
 public:
  // The door and the lifecycle registry outlive this object (AppState holds
  // it; the door and the lifecycle registry are the application's).
  RegistryCancellation(sessions::SessionCore& core, std::shared_ptr<ManagedSessionRegistry> registry,
                       RunLifecycleRegistry& lifecycle)
      : core_(core), registry_(std::move(registry)), lifecycle_(lifecycle) {}

  Result<std::optional<agents::ManagedSessionEntry>, std::string> find_entry(const std::string& session_id) override;
  boost::asio::awaitable<Result<std::shared_ptr<void>, std::string>> hold_effect_fence_for_writing(
      std::string run_id) override;
  boost::asio::awaitable<Result<void, std::string>> close_and_settle(std::string session_id,
                                                                     agents::ManagedSessionEntry entry) override;
  Result<bool, std::string> retire_entry(const std::string& session_id,
                                         const agents::ManagedSessionEntry& entry) override;

 private:
  sessions::SessionCore& core_;
  std::shared_ptr<ManagedSessionRegistry> registry_;
  RunLifecycleRegistry& lifecycle_;
};

// The registry entry behind an entry read through find_entry.
[[nodiscard]] EntryHandle entry_of(const agents::ManagedSessionEntry& entry);

// Puts the registry and the cancellation into the slots the session core's
// door hands out (AppState's own), bound to the run lifecycle registry and
// the main database; once, at start-up. `executor` runs the registry's own
// tasks (deferred terminal deliveries, rejection stagings).
void install_managed_sessions(sessions::SessionCore& core, RunLifecycleRegistry& lifecycle,
                              std::optional<boost::asio::any_io_executor> executor = std::nullopt);

}  // namespace qz::orchestration::managed

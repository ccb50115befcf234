#pragma once
// The orchestration session registry: the live record of every agent session
// that a run step owns, keyed by the canonical session id. An entry carries
// the owner (run, step, attempt) and purpose fixed at its reservation, the
// lifecycle flags (each only ever goes from clear to set), the session's turn
// lock, its turn state and its managed Claude policy attestation. Every act
// on a managed session proves here first that the caller names the exact
// owner and that the session is in the right stage for the act.
//
// Held by AppState as its OrchestrationSessionRegistry. Lock order: the map's
// lock is a blocking leaf held for a look-up, an insertion or a removal (and
// by a reservation across its durable checks); it is always released before
// an entry's turn state or attestation lock is taken, and no two of those are
// held together. The turn lock is asynchronous and only handed out.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agents/events/orchestration_session_owner.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "agents/events/orchestration_spawn_claim.hpp"
#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/notify.hpp"
#include "core/sync/poison_mutex.hpp"
#include "orchestration/managed/turn_state.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {
class RunLifecycleRegistry;
}

namespace qz::orchestration::managed {

using agents::OrchestrationAgentSessionOwner;
using agents::OrchestrationSessionPurpose;

struct PolicyAttestation {
  enum class Kind { kPending, kAttested, kRejected };
  Kind kind = Kind::kPending;
  std::string reason;  // of a rejection
};

// The owner and the spawn flags (claimed, published, teardown requested,
// retired) are the spawn reservation's, which every start of the session
// claims through.
struct OrchestrationSessionEntry : agents::OrchestrationSpawnReservation {
  OrchestrationSessionEntry(OrchestrationAgentSessionOwner owner, OrchestrationSessionPurpose purpose)
      : agents::OrchestrationSpawnReservation(std::move(owner)), purpose(purpose) {}

  const std::shared_ptr<sync::AsyncMutex> turn_lock = std::make_shared<sync::AsyncMutex>();
  sync::Notify teardown_waiters;
  sync::Notify retire_waiters;
  sync::Notify turn_waiters;
  sync::PoisonMutex<TurnState> turn_state;
  sync::PoisonMutex<PolicyAttestation> policy_attestation;
  sync::Notify policy_changed;
  const OrchestrationSessionPurpose purpose;
  std::atomic<bool> policy_published{false};
  // A private review's own call is over. Its entry stays in the map after
  // that only when the review kept its ownership for recovery (a clean-up
  // that failed), which the run's close-out then settles.
  std::atomic<bool> review_call_ended{false};

  // Sets the flag and wakes its waiters.
  void request_teardown();
  void mark_retired();
  // Sets review_call_ended and wakes retire_waiters.
  void mark_review_call_ended();
  // Completes once the entry is retired or its review call ended. It
  // subscribes before it reads the flags, so a wake given between the read
  // and the wait is not lost, and holds no lock while it waits.
  boost::asio::awaitable<void> released();
};

using EntryHandle = std::shared_ptr<OrchestrationSessionEntry>;

inline constexpr std::string_view kRegistryUnavailable = "Orchestration session registry is unavailable";
inline constexpr std::string_view kTurnStateUnavailable = "Orchestration turn attestation is unavailable";

// The reservation's durable side, run under the registry's lock once the new
// entry is in the map; a failure takes the entry out again.
using DurableReservation = std::function<Result<void, std::string>()>;

// Shared from itself so that a task it spawns can keep it alive; a registry
// made on its own (a test's) has no owner to share and its tasks keep none.
class ManagedSessionRegistry : public agents::OrchestrationSessionRegistry,
                               public std::enable_shared_from_this<ManagedSessionRegistry> {
 public:
  // The entry and whether it existed before the call.
  Result<std::pair<EntryHandle, bool>, std::string> reserve(std::string_view session_id,
                                                            const OrchestrationAgentSessionOwner& owner,
                                                            OrchestrationSessionPurpose purpose,
                                                            const DurableReservation& durable);

  // The entry of the canonical id, retired or not; none when there is none.
  Result<EntryHandle, std::string> find(std::string_view session_id);
  Result<EntryHandle, std::string> find_owned_session_entry(std::string_view session_id,
                                                            const OrchestrationAgentSessionOwner& owner,
                                                            OrchestrationSessionPurpose purpose);
  Result<void, std::string> arm_writer_turn_attestation(std::string_view session_id,
                                                        const OrchestrationAgentSessionOwner& owner);
  Result<std::shared_ptr<sync::AsyncMutex>, std::string> acquire_live_session_turn_lock(
      std::string_view session_id, const OrchestrationAgentSessionOwner& owner);
  Result<void, std::string> require_live_agent_turn_session(std::string_view session_id,
                                                            const OrchestrationAgentSessionOwner& owner);
  Result<std::shared_ptr<sync::AsyncMutex>, std::string> acquire_session_turn_lock_for_stop(
      std::string_view session_id, const OrchestrationAgentSessionOwner& owner);
  Result<void, std::string> fail_writer_dispatch(std::string_view session_id,
                                                 const OrchestrationAgentSessionOwner& owner,
                                                 std::string_view failure);
  Result<void, std::string> publish_writer_policy(std::string_view session_id,
                                                  const OrchestrationAgentSessionOwner& owner);
  Result<std::vector<std::pair<std::string, EntryHandle>>, std::string> list_run_session_entries(
      std::string_view run_id);
  // Works on a poisoned registry too; true when `entry` itself left the map.
  bool retire_exact_session_entry(std::string_view session_id, const EntryHandle& entry);
  // Never fails; does nothing on a poisoned registry.
  void retire_session_registry_entry(std::string_view session_id);

  // The managed Claude policy attestation of a live agent-turn entry.
  Result<PolicyAttestation, std::string> read_policy_attestation(std::string_view session_id);

  // The agent side's view (agents::OrchestrationSessionRegistry).
  [[nodiscard]] bool is_native_managed(std::string_view session_id) const override;
  Result<void, std::string> publish_policy_attestation(std::string_view session_id,
                                                       const std::optional<std::string>& reason) override;
  Result<bool, std::string> fail_managed_turn_closed(std::string_view session_id, std::string_view reason) override;
  Result<void, std::string> release_reservation(std::string_view session_id,
                                                const OrchestrationAgentSessionOwner& owner,
                                                agents::OrchestrationReleasableSessionPurpose purpose) override;
  Result<void, std::string> reserve_managed_spawn(std::string_view session_id,
                                                  const OrchestrationAgentSessionOwner& owner,
                                                  OrchestrationSessionPurpose purpose) override;
  Result<void, std::string> publish_managed_spawn(std::string_view session_id) override;
  Result<void, std::string> check_spawn_settleable(std::string_view session_id) override;
  Result<void, std::string> settle_spawn_reservation(std::string_view session_id) override;
  // Applies the event to a dispatched agent turn and, at the turn's end,
  // publishes its terminal; a published or unattested terminal answers the
  // follow-up (the event, under the canonical id).
  Result<std::optional<agents::NativeTerminalAttestation>, std::string> attest_managed_turn_event(
      std::string_view session_id, const json::Value& event) override;
  [[nodiscard]] std::optional<boost::asio::any_io_executor> deferred_delivery_executor() const override;
  // Publishes and settles the turn's terminal under the run's effect fence
  // (native_terminal.hpp); the run events as their interface payloads.
  boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> terminalize_native_session(
      agents::AppState& state, agents::NativeTerminalAttestation attestation) override;
  // Stages the failed turn on the task runtime: its terminal published and
  // its unattested usage terminalized, so the attempt is durably failed with
  // the rejection before anything completes it. Logs its own failure.
  void request_policy_rejection_staging(agents::AppState& state, std::string_view session_id) override;
  // Decides through check_managed_session_tool once attached; NotManaged
  // before.
  boost::asio::awaitable<agents::ManagedToolVerdict> check_managed_tool(agents::AppState& state,
                                                                       std::string session_id, std::string tool_name,
                                                                       std::optional<json::Value> tool_input) override;

  // The run fences and the store the tool decision reads; the store also
  // takes the durable half of a reservation's release.
  void attach(RunLifecycleRegistry& lifecycle, std::shared_ptr<storage::Database> database);
  // Where the deferred terminal deliveries and policy-rejection stagings
  // run; without one, turn-end events are not held and nothing is staged.
  void set_task_executor(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }

  // Releasing a reservation that was never claimed nor published removes
  // its durable marker first (true when it did), then the entry.
  using DurableRelease = std::function<Result<bool, std::string>(
      const std::string& session_id, const OrchestrationAgentSessionOwner& owner, OrchestrationSessionPurpose purpose)>;
  void set_durable_release(DurableRelease release) { durable_release_ = std::move(release); }

  // For tests: leaves the map's lock poisoned.
  void poison_for_tests();

 private:
  struct Prologue {
    std::string id;
    EntryHandle entry;
  };
  // The id and owner checks, then the exact owner's entry; the caller
  // decides under `held` whether to keep the map locked.
  Result<Prologue, std::string> owned_entry(std::string_view session_id, const OrchestrationAgentSessionOwner& owner);

  using Map = std::unordered_map<std::string, EntryHandle>;
  mutable sync::PoisonMutex<Map> map_;
  DurableRelease durable_release_;
  RunLifecycleRegistry* lifecycle_ = nullptr;
  std::shared_ptr<storage::Database> database_;
  std::optional<boost::asio::any_io_executor> executor_;
};

}  // namespace qz::orchestration::managed

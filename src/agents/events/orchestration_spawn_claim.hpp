#pragma once
// The gate every start of an orchestrator-owned session passes: a session
// id the orchestration session registry reserved may be spawned once, only
// by the step attempt that owns the reservation, and only while the
// reservation is neither revoked nor torn down; an owner presented for an
// id that was never reserved is refused, and an ordinary id without an
// owner passes untouched.
//
// The registry's lock is the lookup's business and is held for the lookup
// alone; the flags are atomics read before and after the one compare-and-
// set, so a revocation racing the claim is refused, and the claimed flag is
// never reset. A claim dropped while still armed (its start abandoned)
// requests the reservation's teardown.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"

namespace qz::agents {

// The flags of a reserved session's registry entry that its spawn reads
// and writes; shared by the entry and every claim of it.
struct OrchestrationSpawnReservation {
  explicit OrchestrationSpawnReservation(OrchestrationAgentSessionOwner reserved_for) : owner(std::move(reserved_for)) {}

  const OrchestrationAgentSessionOwner owner;
  std::atomic<bool> claimed{false};
  std::atomic<bool> published{false};
  std::atomic<bool> teardown_requested{false};  // cancelled, released or abandoned
  std::atomic<bool> retired{false};             // removed from the registry for good

  [[nodiscard]] bool revoked_or_cancelled() const { return teardown_requested.load() || retired.load(); }
};

// The registry's entry of a checked session id, or null; its own failure
// ("Orchestration session registry is unavailable") otherwise.
using SpawnReservationLookup =
    std::function<Result<std::shared_ptr<OrchestrationSpawnReservation>, std::string>(std::string_view session_id)>;

class OrchestrationSpawnClaim {
 public:
  OrchestrationSpawnClaim(std::string session_id, std::shared_ptr<OrchestrationSpawnReservation> reservation)
      : session_id_(std::move(session_id)), reservation_(std::move(reservation)) {}
  OrchestrationSpawnClaim(OrchestrationSpawnClaim&& other) noexcept
      : session_id_(std::move(other.session_id_)),
        reservation_(std::move(other.reservation_)),
        armed_(std::exchange(other.armed_, false)) {}
  OrchestrationSpawnClaim& operator=(OrchestrationSpawnClaim&&) = delete;
  ~OrchestrationSpawnClaim();

  [[nodiscard]] const std::string& session_id() const { return session_id_; }
  [[nodiscard]] const std::shared_ptr<OrchestrationSpawnReservation>& reservation() const { return reservation_; }
  [[nodiscard]] bool armed() const { return armed_; }
  // The start went through (or its reservation is settled elsewhere).
  void disarm() { armed_ = false; }

 private:
  std::string session_id_;
  std::shared_ptr<OrchestrationSpawnReservation> reservation_;
  bool armed_ = true;
};

// "Session {id} has no orchestration ownership reservation".
[[nodiscard]] std::string no_spawn_reservation_text(std::string_view session_id);

// A claim; nullopt for an unreserved id started without an owner; or the
// refusal: the id and owner checks' texts, the lookup's failure, "Session
// {id} is reserved by the orchestrator and requires its explicit owner
// capability", "Session {id} is owned by a different orchestration
// attempt", "Session {id} orchestration spawn reservation was revoked",
// "Session {id} orchestration spawn is already claimed", or the text of
// no_spawn_reservation_text. `between_reads` runs between the first
// revocation check and the compare-and-set (tests).
Result<std::optional<OrchestrationSpawnClaim>, std::string> claim_orchestration_spawn_reservation(
    const SpawnReservationLookup& lookup, std::string_view session_id,
    const std::optional<OrchestrationAgentSessionOwner>& owner, const std::function<void()>& between_reads = {});

}  // namespace qz::agents

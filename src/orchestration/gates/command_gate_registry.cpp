/*
 * Keeps the map from execution id to shared control and the handle that owns one entry of it.
 * Registering inserts a fresh control and hands out the handle; lookups copy the shared control
 * out, so callers work on it after the map lock is gone. An entry leaves either through its
 * handle's retirement or, when the handle was dropped and the entry stayed behind, through the
 * retained route. Both compare the control pointer first and touch the control only after the
 * erase.
 */
#include "orchestration/gates/command_gate_registry.hpp"

#include <fmt/format.h>

#include "agents/process/ownership_claim.hpp"
#include "core/ids/ids.hpp"
#include "core/white_space.hpp"

namespace qz::orchestration {
namespace {

constexpr std::size_t kMaxExecutionIdBytes = 128;

std::string unavailable() { return "Command gate registry is unavailable"; }

}  // namespace

// The source is marked retired, so its destructor leaves the control alone; otherwise moving a
// live registration would report its execution as abandoned.
CommandGateRegistration::CommandGateRegistration(CommandGateRegistration&& other) noexcept
    : execution_id_(std::move(other.execution_id_)),
      registry_(std::move(other.registry_)),
      control_(std::move(other.control_)),
      retired_(std::exchange(other.retired_, true)) {}

// Works on the control alone and takes no registry lock, so the abandonment is recorded even when
// the registry can no longer be locked.
CommandGateRegistration::~CommandGateRegistration() {
  if (retired_ || !control_) return;
  // The flag goes first, so a settle waiter woken by the text sees both.
  control_->mark_owner_abandoned();
  control_->record_first_failure(fmt::format(
      "Command gate {} execution owner ended before exact terminal proof; registry ownership is retained for recovery",
      execution_id_));
}

// On failure the handle stays unretired, so its destructor will still mark the control as
// abandoned. The inner block drops the map lock before the waiters are woken.
Result<void, std::string> CommandGateRegistration::retire() {
  if (retired_) return {};
  {
    QZ_TRY(auto entries, registry_->lock());
    const auto found = entries->find(execution_id_);
    if (found == entries->end() || found->second != control_) {
      return fail(fmt::format("Command gate {} lost its exact registry ownership before terminal retirement",
                              execution_id_));
    }
    entries->erase(found);
  }
  retired_ = true;
  control_->mark_finished();
  return {};
}

Result<sync::PoisonMutex<CommandGateRegistry::Entries>::Guard, std::string> CommandGateRegistry::lock() {
  auto guard = entries_.lock();
  if (!guard.has_value()) return fail(unavailable());
  return std::move(*guard);
}

// An unknown id is a success holding a null pointer, so callers must test both the result and the
// pointer.
Result<std::shared_ptr<CommandGateControl>, std::string> CommandGateRegistry::find(std::string_view execution_id) {
  QZ_TRY(auto entries, lock());
  const auto found = entries->find(execution_id);
  if (found == entries->end()) return std::shared_ptr<CommandGateControl>();
  return found->second;
}

// Gates registered without a durable owner are skipped. The list is a snapshot: an entry may be
// retired as soon as the lock is dropped, though its control stays alive through the copy.
Result<std::vector<RegisteredGate>, std::string> CommandGateRegistry::gates_of_run(std::string_view run_id) {
  std::vector<RegisteredGate> gates;
  QZ_TRY(auto entries, lock());
  for (const auto& [id, control] : *entries) {
    const auto& owner = control->durable_owner();
    if (owner && owner->run_id == run_id) gates.push_back({id, control});
  }
  return gates;
}

Result<void, std::string> CommandGateRegistry::retire_retained(std::string_view execution_id,
                                                               const std::shared_ptr<CommandGateControl>& control) {
  {
    QZ_TRY(auto entries, lock());
    const auto found = entries->find(execution_id);
    if (found == entries->end() || found->second != control) {
      return fail(fmt::format("Command gate {} lost its exact retained registry ownership", execution_id));
    }
    entries->erase(found);
  }
  // Retention is cleared before the finish is announced, so a waiter woken by the finish does not
  // still find the gate retained.
  control->clear_retention();
  control->mark_finished();
  return {};
}

// The inner block keeps the link read outside the lock. If the link cannot be read, its own path
// is returned, which still names the running program.
std::filesystem::path CommandGateRegistry::helper_executable() const {
  {
    std::lock_guard lock(helper_mutex_);
    if (!helper_executable_.empty()) return helper_executable_;
  }
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : self;
}

void CommandGateRegistry::set_helper_executable(std::filesystem::path program) {
  std::lock_guard lock(helper_mutex_);
  helper_executable_ = std::move(program);
}

Result<std::string, std::string> normalize_command_gate_execution_id(const std::optional<std::string>& execution_id) {
  if (!execution_id) return ids::new_uuid_v4();
  if (auto safe = agents::validate_session_id(*execution_id); !safe.has_value()) {
    return fail("Command gate executionId is unsafe: " + safe.error().display());
  }
  std::string trimmed(trim_white_space(*execution_id));
  if (trimmed.empty()) return fail(std::string("Command gate executionId cannot be empty"));
  // The limit applies after trimming and counts bytes, not characters: 128 bytes pass and 129 are
  // refused.
  if (trimmed.size() > kMaxExecutionIdBytes) return fail(std::string("Command gate executionId cannot exceed 128 bytes"));
  return trimmed;
}

Result<CommandGateOwner, std::string> validate_command_gate_step(std::string_view run_id, std::string_view step_id,
                                                                 std::int64_t attempt) {
  CommandGateOwner owner{std::string(trim_white_space(run_id)), std::string(trim_white_space(step_id)), attempt};
  if (owner.run_id.empty()) return fail(std::string("Command gate runId cannot be empty"));
  if (owner.step_id.empty()) return fail(std::string("Command gate stepId cannot be empty"));
  // The first valid attempt is 1; zero and negative numbers are refused.
  if (attempt <= 0) return fail(std::string("Command gate attempt must be positive"));
  return owner;
}

Result<CommandGateRegistration, std::string> register_command_gate(CommandGateRegistry& registry,
                                                                   std::string_view execution_id,
                                                                   std::optional<CommandGateOwner> owner) {
  QZ_TRY(std::string id, normalize_command_gate_execution_id(std::string(execution_id)));
  auto control = std::make_shared<CommandGateControl>(std::move(owner));
  {
    QZ_TRY(auto entries, registry.lock());
    // The check and the insert share one lock, so of two callers racing with the same id exactly
    // one gets the entry.
    if (entries->contains(id)) return fail(fmt::format("Command gate executionId {} is already active", id));
    entries->emplace(id, control);
  }
  return CommandGateRegistration(std::move(id), registry.shared_from_this(), std::move(control));
}

}  // namespace qz::orchestration

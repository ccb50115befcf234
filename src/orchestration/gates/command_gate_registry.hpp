#pragma once
// The command gates running in this application, by execution id (exact
// bytes), each with its shared control. Cancellation and the settlement of a
// run's gates find them here. An entry leaves only through retirement, which
// requires the very control it was registered with (identity, not equality),
// so a stale handle can never remove a newer gate of the same id.
//
// Lock order: a leaf. The registry mutex is held for one map operation or
// one walk, never across an await or while another lock is taken; a fault
// inside poisons it, and every later use fails with "Command gate registry
// is unavailable".

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "orchestration/gates/command_gate_control.hpp"

namespace qz::orchestration {

class CommandGateRegistry;

// One execution's hold on its entry. Dropped unretired (an early return, an
// exception, or its coroutine frame destroyed), it leaves the entry in place,
// marked owner-abandoned with a failure text, for recovery to settle.
class CommandGateRegistration {
 public:
  CommandGateRegistration(std::string execution_id, std::shared_ptr<CommandGateRegistry> registry,
                          std::shared_ptr<CommandGateControl> control)
      : execution_id_(std::move(execution_id)), registry_(std::move(registry)), control_(std::move(control)) {}
  CommandGateRegistration(CommandGateRegistration&& other) noexcept;
  CommandGateRegistration& operator=(CommandGateRegistration&&) = delete;
  CommandGateRegistration(const CommandGateRegistration&) = delete;
  ~CommandGateRegistration();

  [[nodiscard]] const std::string& execution_id() const { return execution_id_; }
  [[nodiscard]] const std::shared_ptr<CommandGateControl>& control() const { return control_; }
  [[nodiscard]] bool retired() const { return retired_; }

  // Removes the entry (it must still hold this control), marks the control
  // finished and wakes its settle waiters. Already retired: nothing to do.
  Result<void, std::string> retire();

 private:
  std::string execution_id_;
  std::shared_ptr<CommandGateRegistry> registry_;
  std::shared_ptr<CommandGateControl> control_;
  bool retired_ = false;
};

struct RegisteredGate {
  std::string execution_id;
  std::shared_ptr<CommandGateControl> control;
};

// Made shared (make_shared): a registration keeps the registry alive.
class CommandGateRegistry : public std::enable_shared_from_this<CommandGateRegistry> {
 public:
  Result<std::shared_ptr<CommandGateControl>, std::string> find(std::string_view execution_id);
  // The gates whose durable owner's run id is exactly `run_id`, in key order.
  Result<std::vector<RegisteredGate>, std::string> gates_of_run(std::string_view run_id);
  // Removes a retained entry for whoever settled it; the entry must hold
  // exactly `control`. Clears its retention and marks it finished.
  Result<void, std::string> retire_retained(std::string_view execution_id,
                                            const std::shared_ptr<CommandGateControl>& control);

  // The program whose helper mode runs each gate: this executable, unless
  // another was set (a test process that is not the application).
  [[nodiscard]] std::filesystem::path helper_executable() const;
  void set_helper_executable(std::filesystem::path program);

 private:
  friend class CommandGateRegistration;
  friend Result<CommandGateRegistration, std::string> register_command_gate(CommandGateRegistry& registry,
                                                                            std::string_view execution_id,
                                                                            std::optional<CommandGateOwner> owner);
  using Entries = std::map<std::string, std::shared_ptr<CommandGateControl>, std::less<>>;
  Result<sync::PoisonMutex<Entries>::Guard, std::string> lock();

  sync::PoisonMutex<Entries> entries_;
  mutable std::mutex helper_mutex_;  // a leaf
  std::filesystem::path helper_executable_;
};

// A fresh id (random UUID v4, lower case) when none is given; otherwise the
// text as received must be a safe id ("Command gate executionId is unsafe:
// {}"), and trimmed it must be non-empty and at most 128 bytes.
Result<std::string, std::string> normalize_command_gate_execution_id(const std::optional<std::string>& execution_id);

// Trimmed run and step ids, both non-empty, and a positive attempt.
Result<CommandGateOwner, std::string> validate_command_gate_step(std::string_view run_id, std::string_view step_id,
                                                                 std::int64_t attempt);

// Checks the id again, then inserts a new control with the owner; "Command
// gate executionId {} is already active" while any entry has that id.
Result<CommandGateRegistration, std::string> register_command_gate(CommandGateRegistry& registry,
                                                                   std::string_view execution_id,
                                                                   std::optional<CommandGateOwner> owner);

}  // namespace qz::orchestration

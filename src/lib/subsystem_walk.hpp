#pragma once
// Walking the subsystem descriptors at start-up and exit.
//
// The managed state is ordered from what each entry needs (ipc/state_order),
// lib's own entries before the subsystems', each in its declared order where
// the needs leave a choice. The setup hook and the exit clean-up each run in
// the order of one list of step names that lib holds: every step brought must
// be on the list, every name on the list must be brought, once; anything else
// is a programming error that ends the process (the lib tests walk the real
// descriptors).

#include <span>
#include <string_view>
#include <vector>

#include "ipc/subsystem.hpp"

namespace qz::lib {

[[nodiscard]] std::vector<ipc::StateEntry> state_order(std::span<const ipc::Subsystem> subsystems,
                                                       std::vector<ipc::StateEntry> own,
                                                       std::span<const std::string_view> registered_first);

[[nodiscard]] std::vector<ipc::SetupStep> setup_order(std::span<const ipc::Subsystem> subsystems,
                                                      std::vector<ipc::SetupStep> own,
                                                      std::span<const std::string_view> sequence);

[[nodiscard]] std::vector<ipc::ExitStep> exit_order(std::span<const ipc::Subsystem> subsystems,
                                                    std::span<const std::string_view> sequence);

// The names of `steps`, in their order (for logs and tests).
template <class Step>
std::vector<std::string_view> step_names(const std::vector<Step>& steps) {
  std::vector<std::string_view> names;
  names.reserve(steps.size());
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace qz::lib

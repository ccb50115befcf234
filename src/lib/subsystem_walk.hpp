#pragma once
// Walking the subsystem descriptors at start-up and exit: each order collects
// the steps of every subsystem plus lib's own, sorted by place.
//
// A place is taken by one step only; two steps on one place are a programming
// error and end the process (the lib tests walk the real descriptors). A
// pending step (one that stands for a task whose subsystem is not built yet)
// is dropped when a subsystem brings a step of the same name.

#include <span>
#include <string_view>
#include <vector>

#include "ipc/subsystem.hpp"

namespace qz::lib {

[[nodiscard]] std::vector<ipc::StateEntry> state_order(std::span<const ipc::Subsystem> subsystems,
                                                       std::vector<ipc::StateEntry> own);

[[nodiscard]] std::vector<ipc::SetupStep> setup_order(std::span<const ipc::Subsystem> subsystems,
                                                      std::vector<ipc::SetupStep> own,
                                                      std::vector<ipc::SetupStep> pending);

[[nodiscard]] std::vector<ipc::ExitStep> exit_order(std::span<const ipc::Subsystem> subsystems);

// The names of `steps`, in their order (for logs and tests).
template <class Step>
std::vector<std::string_view> step_names(const std::vector<Step>& steps) {
  std::vector<std::string_view> names;
  names.reserve(steps.size());
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace qz::lib

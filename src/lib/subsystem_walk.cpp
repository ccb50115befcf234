#include "lib/subsystem_walk.hpp"

#include <algorithm>
#include <utility>

#include "core/panic/panic.hpp"

namespace qz::lib {
namespace {

template <class Step>
std::vector<Step> in_place_order(std::vector<Step> steps, std::string_view order) {
  std::ranges::stable_sort(steps, {}, &Step::place);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].place == steps[i - 1].place) {
      QZ_PANIC("{} and {} both take place {} of the {} order", steps[i - 1].name, steps[i].name, steps[i].place,
               order);
    }
  }
  return steps;
}

template <class Step>
void append_all(std::vector<Step>& into, const std::vector<Step>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

std::vector<ipc::StateEntry> state_order(std::span<const ipc::Subsystem> subsystems, std::vector<ipc::StateEntry> own) {
  for (const auto& subsystem : subsystems) append_all(own, subsystem.state);
  return in_place_order(std::move(own), "managed-state");
}

std::vector<ipc::SetupStep> setup_order(std::span<const ipc::Subsystem> subsystems, std::vector<ipc::SetupStep> own,
                                        std::vector<ipc::SetupStep> pending) {
  std::vector<ipc::SetupStep> built;
  for (const auto& subsystem : subsystems) append_all(built, subsystem.setup);
  std::erase_if(pending, [&](const ipc::SetupStep& step) {
    return std::ranges::any_of(built, [&](const ipc::SetupStep& real) { return real.name == step.name; });
  });
  append_all(own, built);
  append_all(own, pending);
  return in_place_order(std::move(own), "setup");
}

std::vector<ipc::ExitStep> exit_order(std::span<const ipc::Subsystem> subsystems) {
  std::vector<ipc::ExitStep> steps;
  for (const auto& subsystem : subsystems) append_all(steps, subsystem.exit);
  return in_place_order(std::move(steps), "exit");
}

}  // namespace qz::lib

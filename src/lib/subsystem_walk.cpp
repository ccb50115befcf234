/*
 * Gathers what the subsystems bring into one list and puts that list in running order. State
 * entries are sorted by their needs in ipc::order_by_needs, while setup and exit steps are matched
 * by name against a fixed sequence in in_sequence. Exit takes no steps of lib's own.
 */
#include "lib/subsystem_walk.hpp"

#include <algorithm>
#include <utility>

#include "core/panic/panic.hpp"
#include "ipc/state_order.hpp"

namespace qz::lib {
namespace {

// `steps` in the order of `sequence`, each name brought exactly once.
template <class Step>
std::vector<Step> in_sequence(std::vector<Step> steps, std::span<const std::string_view> sequence,
                              std::string_view order) {
  // These two checks and the lookup below rule out three different mismatches. For the sequence
  // {a, b}, the steps {a, a} fail on the count, {a, c} fail on the list, and {a} alone fails when
  // b is looked up.
  for (const auto& step : steps) {
    if (std::ranges::count(steps, step.name, &Step::name) > 1) {
      QZ_PANIC("{} step '{}' is brought twice", order, step.name);
    }
    if (std::ranges::find(sequence, step.name) == sequence.end()) {
      QZ_PANIC("{} step '{}' is not on the {} order's list", order, step.name, order);
    }
  }
  std::vector<Step> ordered;
  ordered.reserve(sequence.size());
  for (const auto name : sequence) {
    const auto found = std::ranges::find(steps, name, &Step::name);
    if (found == steps.end()) QZ_PANIC("the {} order names '{}', which no subsystem brings", order, name);
    ordered.push_back(std::move(*found));
  }
  return ordered;
}

template <class Step>
void append_all(std::vector<Step>& into, const std::vector<Step>& from) {
  // Copies, because the descriptors are read through const views and stay whole for the other
  // walks.
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

std::vector<ipc::StateEntry> state_order(std::span<const ipc::Subsystem> subsystems, std::vector<ipc::StateEntry> own,
                                         std::span<const std::string_view> registered_first) {
  for (const auto& subsystem : subsystems) append_all(own, subsystem.state);
  return ipc::order_by_needs(std::move(own), ipc::kGivenToState, registered_first);
}

std::vector<ipc::SetupStep> setup_order(std::span<const ipc::Subsystem> subsystems, std::vector<ipc::SetupStep> own,
                                        std::span<const std::string_view> sequence) {
  // The gathering order has no effect on the result here, since in_sequence rearranges the steps
  // by name.
  for (const auto& subsystem : subsystems) append_all(own, subsystem.setup);
  return in_sequence(std::move(own), sequence, "setup");
}

std::vector<ipc::ExitStep> exit_order(std::span<const ipc::Subsystem> subsystems,
                                      std::span<const std::string_view> sequence) {
  std::vector<ipc::ExitStep> steps;
  for (const auto& subsystem : subsystems) append_all(steps, subsystem.exit);
  return in_sequence(std::move(steps), sequence, "exit");
}

}  // namespace qz::lib

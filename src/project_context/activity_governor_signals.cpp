// The pressure signals of ActivityGovernor (declared in context_manager.hpp).

#include "project_context/context_manager.hpp"

namespace qz::project_context {

// Waking drops the sleep mark at once and restarts the streak from zero, while falling asleep
// leaves the streak as it is.
void ActivityGovernor::set_system_sleep(bool asleep) {
  std::lock_guard lock(mutex_);
  sleep_ = asleep;
  if (asleep) {
    activities_["sleep"] = Clock::now();
  } else {
    activities_.erase("sleep");
    busy_streak_ = 0;
  }
}

void ActivityGovernor::set_low_power(bool low_power) {
  std::lock_guard lock(mutex_);
  low_power_ = low_power;
  if (!low_power) {
    activities_.erase("low_power");
    busy_streak_ = 0;
  }
}

// Levels above 2 only store the number; neither the thermal mark nor the streak changes.
void ActivityGovernor::set_thermal_level(std::uint8_t level) {
  std::lock_guard lock(mutex_);
  thermal_level_ = level;
  if (level <= 2) {
    activities_.erase("thermal");
    busy_streak_ = 0;
  }
}

ActivityGovernor::Pressure ActivityGovernor::pressure() const {
  std::lock_guard lock(mutex_);
  // The values fill Pressure by position, so they must follow its field order.
  return {sleep_, low_power_, thermal_level_, busy_streak_};
}

}  // namespace qz::project_context

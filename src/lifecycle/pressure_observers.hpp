#pragma once
// The sleep and resource-pressure observers: two background tasks that feed
// system-level pressure into the project-context manager's activity governor,
// which holds back its background work while the machine sleeps or saves
// power.
//
// Power comes from /sys/class/power_supply: the low-power signal is on while
// the machine runs on battery (no mains or USB supply online, a battery
// discharging) at 20 % or less, the level at which battery saver switches
// itself on by default. No readable power information means no pressure. The
// thermal level stays 0: no thermal source is read.
//
// Each observer is a small state machine (`step`) driven every 5 seconds by
// its task on the async runtime.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qz::project_context {
class ContextManager;
}

namespace qz::lifecycle {

inline constexpr std::chrono::seconds kPressureObserverPeriod{5};
inline constexpr int kLowPowerBatteryPercent = 20;
inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// Written by the setup hook once and then by the resource-pressure observer alone.
struct PressureCell {
  std::atomic<bool> low_power{false};
  std::atomic<std::uint8_t> thermal{0};
};

// Fills the cell from the power supplies under `root`; unreadable supplies
// count as no pressure. Thermal is always 0.
void sample_power_status(PressureCell& cell, const std::filesystem::path& root = kPowerSupplyRoot);

// Forwards changes of `system_asleep` to the governor.
class SleepObserver {
 public:
  SleepObserver(std::shared_ptr<std::atomic<bool>> system_asleep,
                std::shared_ptr<project_context::ContextManager> manager);
  void step();

 private:
  std::shared_ptr<std::atomic<bool>> system_asleep_;
  std::shared_ptr<project_context::ContextManager> manager_;
  bool last_ = false;
};

// Samples the power status and forwards changes of the low-power and thermal
// signals; the first step reports both whatever they are.
class ResourcePressureObserver {
 public:
  using Sampler = std::function<void(PressureCell&)>;
  ResourcePressureObserver(std::shared_ptr<PressureCell> cell, std::shared_ptr<project_context::ContextManager> manager,
                           Sampler sampler);
  void step();

 private:
  std::shared_ptr<PressureCell> cell_;
  std::shared_ptr<project_context::ContextManager> manager_;
  Sampler sampler_;
  std::optional<bool> last_low_;
  std::optional<std::uint8_t> last_thermal_;
};

// The task of both observers, on one timer: the pressure observer reports at
// once, then both look every 5 s (the sleep observer first after 5 s). Each
// keeps its period, and the idle process wakes once for the two.
boost::asio::awaitable<void> observe_sleep_and_pressure(std::shared_ptr<std::atomic<bool>> system_asleep,
                                                        std::shared_ptr<PressureCell> cell,
                                                        std::shared_ptr<project_context::ContextManager> manager);

}  // namespace qz::lifecycle

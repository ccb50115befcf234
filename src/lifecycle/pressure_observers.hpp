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

// The tasks: the sleep observer looks first after 5 s; the pressure observer
// reports at once, then every 5 s.
boost::asio::awaitable<void> observe_system_sleep(std::shared_ptr<std::atomic<bool>> system_asleep,
                                                  std::shared_ptr<project_context::ContextManager> manager);
boost::asio::awaitable<void> observe_resource_pressure(std::shared_ptr<PressureCell> cell,
                                                       std::shared_ptr<project_context::ContextManager> manager);

}  // namespace qz::lifecycle

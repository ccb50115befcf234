/*
 * Polls a shared sleep flag and the power supplies, and passes changes on to the context manager's
 * governor. One coroutine owns both observers and steps them in turn after each pause. The sampler
 * writes the shared pressure cell and the pressure observer reads it straight back. Each observer
 * remembers the last value it sent, so an unchanged reading causes no call.
 */
#include "lifecycle/pressure_observers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <system_error>

#include "platform/fs/read_file.hpp"
#include "project_context/context_manager.hpp"

namespace qz::lifecycle {

namespace pressure_observers_detail {

// The first whitespace-separated word of a small attribute file.
std::optional<std::string> read_sysfs_word(const std::filesystem::path& file) {
  auto text = fs::read_file(file, {.max_bytes = 4096});
  if (!text.has_value()) return std::nullopt;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto start = text->find_first_not_of(kSpace);
  if (start == std::string::npos) return std::nullopt;
  // Without trailing whitespace the search returns npos, and the count is still large enough for
  // substr to run to the end. "Discharging\n" gives "Discharging".
  return text->substr(start, text->find_first_of(kSpace, start) - start);
}

boost::asio::awaitable<void> pause(std::chrono::seconds duration) {
  // The timer lives in the coroutine frame, so it outlasts the wait, which suspends the task
  // without blocking its thread.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pressure_observers_detail

void sample_power_status(PressureCell& cell, const std::filesystem::path& root) {
  using pressure_observers_detail::read_sysfs_word;
  bool external_power = false;
  bool low_battery_discharging = false;
  std::error_code error;
  // The error_code overloads keep a missing or unreadable root from throwing: the loop ends and
  // whatever was found so far decides, which is no pressure when nothing was.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const auto& supply = it->path();
    const auto type = read_sysfs_word(supply / "type");
    if (!type) continue;
    if (*type == "Mains" || *type == "USB") {
      // A missing "online" file yields an empty optional, which compares unequal to "1" and so
      // counts as offline.
      external_power = external_power || read_sysfs_word(supply / "online") == "1";
    } else if (*type == "Battery") {
      const auto status = read_sysfs_word(supply / "status");
      const auto capacity = read_sysfs_word(supply / "capacity");
      // 101 lies above the threshold, so a capacity that is absent or not a number cannot count as
      // low.
      int percent = 101;
      if (capacity) {
        try {
          percent = std::stoi(*capacity);
        } catch (const std::exception&) {
          percent = 101;
        }
      }
      // A battery at 20 counts and one at 21 does not. A status of "Not charging" is read as "Not"
      // and does not match.
      if (status == "Discharging" && percent <= kLowPowerBatteryPercent) low_battery_discharging = true;
    }
  }
  // External power outweighs the battery: with mains online, a battery discharging at 10 % still
  // stores false.
  cell.low_power.store(!external_power && low_battery_discharging);
  cell.thermal.store(0);
}

SleepObserver::SleepObserver(std::shared_ptr<std::atomic<bool>> system_asleep,
                             std::shared_ptr<project_context::ContextManager> manager)
    : system_asleep_(std::move(system_asleep)), manager_(std::move(manager)) {}

void SleepObserver::step() {
  const bool asleep = system_asleep_->load();
  // `last_` starts as false, so a system that is awake at the first step is not reported.
  if (asleep == last_) return;
  last_ = asleep;
  manager_->governor.set_system_sleep(asleep);
}

ResourcePressureObserver::ResourcePressureObserver(std::shared_ptr<PressureCell> cell,
                                                   std::shared_ptr<project_context::ContextManager> manager,
                                                   Sampler sampler)
    : cell_(std::move(cell)), manager_(std::move(manager)), sampler_(std::move(sampler)) {}

void ResourcePressureObserver::step() {
  sampler_(*cell_);
  const bool low = cell_->low_power.load();
  // An empty optional differs from both true and false, which is what makes the first step report.
  if (last_low_ != low) {
    last_low_ = low;
    manager_->governor.set_low_power(low);
  }
  const std::uint8_t raw = cell_->thermal.load();
  // Levels of 5 and above are not real levels.
  const std::uint8_t thermal = raw < 5 ? raw : 0;
  if (last_thermal_ != thermal) {
    last_thermal_ = thermal;
    manager_->governor.set_thermal_level(thermal);
  }
}

boost::asio::awaitable<void> observe_sleep_and_pressure(std::shared_ptr<std::atomic<bool>> system_asleep,
                                                        std::shared_ptr<PressureCell> cell,
                                                        std::shared_ptr<project_context::ContextManager> manager) {
  // `manager` is copied here because the next line moves it away; the two observers share the one
  // manager.
  SleepObserver sleep(std::move(system_asleep), manager);
  ResourcePressureObserver pressure(std::move(cell), std::move(manager),
                                    [](PressureCell& sampled) { sample_power_status(sampled); });
  pressure.step();
  // The loop has no exit of its own; it ends when the wait throws, as on cancellation, or when the
  // coroutine is destroyed.
  for (;;) {
    co_await pressure_observers_detail::pause(kPressureObserverPeriod);
    sleep.step();
    pressure.step();
  }
}

}  // namespace qz::lifecycle

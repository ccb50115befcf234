/*
 * Checks how power and sleep readings become pressure on the activity governor. The power test
 * samples a made-up supply folder straight into a PressureCell. The observer tests feed a callback
 * or a shared flag instead and read the outcome from the manager's governor. They call step by
 * hand, so each test decides which reading a step sees.
 */
#include "lifecycle/pressure_observers.hpp"

#include <fstream>

#include "project_context/context_manager.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::lifecycle {
namespace {

// Each pair becomes a one-line file under root/name, the layout of Linux's
// /sys/class/power_supply, including the newline that ends a value there.
void write_supply(const std::filesystem::path& root, const std::string& name,
                  std::initializer_list<std::pair<const char*, const char*>> files) {
  std::filesystem::create_directories(root / name);
  for (const auto& [file, value] : files) std::ofstream(root / name / file) << value << "\n";
}

TEST(PowerStatus, LowPowerOnlyOnALowDischargingBatteryWithoutMains) {
  struct Case {
    const char* name;
    const char* mains_online;  // null: no mains supply
    const char* status;
    const char* capacity;
    bool low_power;
  };
  // The limit includes 20 %: 20 is low and 21 is not. Mains online, or a status of Charging, rules
  // low power out even at 10 %.
  const Case cases[] = {
      {"battery at 15 %, unplugged", "0", "Discharging", "15", true},
      {"battery at 20 %, no mains supply", nullptr, "Discharging", "20", true},
      {"battery at 21 %", "0", "Discharging", "21", false},
      {"plugged in", "1", "Discharging", "10", false},
      {"charging", "0", "Charging", "10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTempDir root;
    if (c.mains_online != nullptr) write_supply(root.path(), "AC", {{"type", "Mains"}, {"online", c.mains_online}});
    write_supply(root.path(), "BAT0", {{"type", "Battery"}, {"status", c.status}, {"capacity", c.capacity}});
    PressureCell cell;
    // Starts at 3 so that the 0 expected below proves the sample wrote the field.
    cell.thermal.store(3);
    sample_power_status(cell, root.path());
    EXPECT_EQ(cell.low_power.load(), c.low_power);
    EXPECT_EQ(cell.thermal.load(), 0);
  }
  // No power information at all: no pressure.
  PressureCell cell;
  // Starts true, so the check shows that a missing folder clears an old reading instead of keeping
  // it.
  cell.low_power.store(true);
  sample_power_status(cell, "/nonexistent/power_supply");
  EXPECT_FALSE(cell.low_power.load());
}

// The first step reports low power and thermal 0 at once; later steps only changes.
TEST(ResourcePressureObserver, ReportsFirstStateThenChanges) {
  auto manager = std::make_shared<project_context::ContextManager>();
  auto cell = std::make_shared<PressureCell>();
  bool saver = true;
  int samples = 0;
  // The callback holds saver by reference, so changing it between steps changes what the next step
  // samples.
  ResourcePressureObserver observer(cell, manager, [&](PressureCell& sampled) {
    ++samples;
    sampled.low_power.store(saver);
    sampled.thermal.store(7);  // out of range: treated as 0
  });
  observer.step();
  EXPECT_TRUE(manager->governor.pressure().low_power);
  EXPECT_EQ(manager->governor.pressure().thermal_level, 0);

  // Gives the later steps a record to lose: it outlasts the unchanged step and is gone after the
  // one that reports low power off.
  manager->governor.mark_activity("low_power", project_context::ActivityGovernor::Clock::now());
  observer.step();  // unchanged: nothing forwarded, the record stays
  EXPECT_TRUE(manager->governor.last_activity("low_power").has_value());

  saver = false;
  observer.step();
  EXPECT_FALSE(manager->governor.pressure().low_power);
  EXPECT_FALSE(manager->governor.last_activity("low_power").has_value());
  // The unchanged step sampled as well; only its forwarding was left out.
  EXPECT_EQ(samples, 3);
}

// Only changes of the flag reach the governor, and a true records "sleep".
TEST(SleepObserver, ForwardsChangesOnly) {
  auto manager = std::make_shared<project_context::ContextManager>();
  auto asleep = std::make_shared<std::atomic<bool>>(false);
  SleepObserver observer(asleep, manager);
  observer.step();
  EXPECT_FALSE(manager->governor.pressure().sleep);
  EXPECT_FALSE(manager->governor.last_activity("sleep").has_value());

  // The observer shares this atomic, so the store is what its next step reads. Storing false later
  // ends both the pressure and its record.
  asleep->store(true);
  observer.step();
  EXPECT_TRUE(manager->governor.pressure().sleep);
  EXPECT_TRUE(manager->governor.last_activity("sleep").has_value());

  asleep->store(false);
  observer.step();
  EXPECT_FALSE(manager->governor.pressure().sleep);
  EXPECT_FALSE(manager->governor.last_activity("sleep").has_value());
}

}  // namespace
}  // namespace qz::lifecycle

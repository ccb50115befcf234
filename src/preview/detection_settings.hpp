#pragma once
// How long a dev server's port detection waits, between what and for what,
// and which ports it tries when nothing names one.

#include <chrono>
#include <cstdint>
#include <iterator>
#include <vector>

namespace qz::preview {

using std::chrono::milliseconds;

inline constexpr std::uint16_t kCommonDevPorts[] = {5173, 5174, 5175, 5176, 4173, 4174, 3000, 3001,
                                                    3002, 3030, 4000, 4200, 4321, 5000, 5500, 1234,
                                                    8000, 8080, 8081, 8888, 9000, 9090};

// The product's settings; tests pass shorter waits and ports of their own.
struct DetectionSettings {
  milliseconds minimum_deadline{90'000};
  milliseconds hard_deadline{180'000};
  milliseconds after_last_output{30'000};
  milliseconds record_watch_interval{500};
  milliseconds process_tree_interval{1'500};
  milliseconds common_port_interval{2'000};
  // Before attempt n; the last repeats. The first attempt goes at once: an
  // announced port is usually answering already, and the preview should
  // open the moment the server says it is ready.
  std::vector<milliseconds> probe_backoff{milliseconds{0},     milliseconds{200},   milliseconds{500},
                                          milliseconds{1'000}, milliseconds{1'500}, milliseconds{2'500},
                                          milliseconds{5'000}};
  milliseconds probe_time_limit{5'000};
  std::vector<std::uint16_t> common_ports{std::begin(kCommonDevPorts), std::end(kCommonDevPorts)};
};

}  // namespace qz::preview

#pragma once
// How long a dev server's port detection waits, between what and for what.

#include <chrono>
#include <vector>

namespace qz::preview {

using std::chrono::milliseconds;

// The product's timings; tests pass shorter ones.
struct DetectionTimings {
  milliseconds minimum_deadline{90'000};
  milliseconds hard_deadline{180'000};
  milliseconds after_last_output{30'000};
  milliseconds record_watch_interval{500};
  milliseconds process_tree_interval{1'500};
  milliseconds common_port_interval{2'000};
  // Before attempt n; the last repeats.
  std::vector<milliseconds> probe_backoff{milliseconds{200},  milliseconds{500},  milliseconds{1'000},
                                          milliseconds{1'500}, milliseconds{2'500}, milliseconds{5'000}};
  milliseconds probe_time_limit{5'000};
};

}  // namespace qz::preview

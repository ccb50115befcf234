#pragma once
// The name a thread reports in panic records ("main", "qz-runtime-worker", ...).
// Threads the process did not name report no name.

#include <optional>
#include <string>
#include <string_view>

namespace qz {

// Names the calling thread (also visible to debuggers, cut to 15 bytes there,
// except on the main thread, whose system name stays the process's).
void set_current_thread_name(std::string_view name);

// The calling thread's name, if it was given one.
[[nodiscard]] std::optional<std::string> current_thread_name();

}  // namespace qz

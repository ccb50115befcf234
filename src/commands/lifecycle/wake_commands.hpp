#pragma once
// IPC commands through which the interface takes part in the liveness check
// and writes the diagnostic log. Synchronous: they run on the main loop.

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace qz::lifecycle {
struct WakeSignals;
}
namespace qz::platform {
struct AppPaths;
}

namespace qz::commands {

// `append_diagnostic_log`: one line in the category's diagnostic file; the
// error is one of the diagnostic log's three texts.
Result<void, std::string> append_diagnostic_log(const platform::AppPaths& paths, const std::string& category,
                                                const std::string& line);

// `wake_pong`: the interface's answer to a liveness ping; returns the pong
// counter after the increase (1 for the first answer of a run).
std::uint64_t wake_pong(lifecycle::WakeSignals& signals);

// `consume_wake_recovery_flag`: true exactly once after a reload forced by the
// liveness observer.
bool consume_wake_recovery_flag(lifecycle::WakeSignals& signals);

}  // namespace qz::commands

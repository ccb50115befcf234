#include "commands/lifecycle/wake_commands.hpp"

#include "lifecycle/diagnostic_log.hpp"
#include "lifecycle/wake_signals.hpp"

namespace qz::commands {

Result<void, std::string> append_diagnostic_log(const platform::AppPaths& paths, const std::string& category,
                                                const std::string& line) {
  return lifecycle::write_diagnostic_log_line(paths, category, line);
}

std::uint64_t wake_pong(lifecycle::WakeSignals& signals) { return signals.pong_counter->fetch_add(1) + 1; }

bool consume_wake_recovery_flag(lifecycle::WakeSignals& signals) {
  return signals.wake_recovery_reload->exchange(false);
}

}  // namespace qz::commands

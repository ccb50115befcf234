#include "lib/exit/graceful_exit_cleanup.hpp"

#include <utility>

#include "ipc/subsystem.hpp"
#include "lib/exit/cleanup_steps.hpp"
#include "lib/product_subsystems.hpp"
#include "lib/subsystem_walk.hpp"

namespace qz::lib {

boost::asio::awaitable<void> graceful_exit_cleanup(shell::ApplicationHandle app, std::promise<void> done_param) {
  // Owned by the body, so that a panic destroys it while unwinding and the
  // waiter learns at once that no completion will come.
  std::promise<void> done = std::move(done_param);

  const auto subsystems = product_subsystems();
  for (const auto& step : exit_order(subsystems, kCleanupSteps)) co_await step.run(app);

  try {
    done.set_value();
  } catch (const std::future_error&) {
    // Nobody waits any more.
  }
}

std::vector<std::string_view> exit_step_names() {
  const auto subsystems = product_subsystems();
  return step_names(exit_order(subsystems, kCleanupSteps));
}

}  // namespace qz::lib

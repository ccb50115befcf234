#pragma once
// The setup hook: run once on the main thread while the application is being
// built, before the event loop runs and before the main window is shown.
//
// It runs the setup steps of lib and of the subsystems in the order of
// lib/setup/setup_steps: it installs the native menu, recovers the
// process-ownership claims of the earlier run, copies the remote-access switch
// from the settings, starts every long-lived task of the core detached on the
// async runtime (none is awaited), registers the studio's job state and moves
// the splash to 28 %. Task failures are the tasks' own business; none reaches
// the hook.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::splash_native {
struct SplashState;
}

namespace qz::lib {

struct SetupTimings {
  // Before the main window is asked for the focus.
  std::chrono::milliseconds focus_nudge_delay{500};
  // Before the main window is revealed if the interface never did.
  std::chrono::milliseconds splash_safety_net_delay{12'000};
};

// Starts the tasks on `runtime`. `setup_label` is the locale's "Loading
// interface" text for the 28 % report. Always succeeds on Linux, where no
// updater plugin is registered.
Result<void> setup_app(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                       const std::shared_ptr<splash_native::SplashState>& splash, std::string setup_label,
                       SetupTimings timings = {});

// The names of the setup steps in the order setup_app runs them (lib's own,
// the subsystems' and the pending ones).
[[nodiscard]] std::vector<std::string_view> setup_step_names();

// After `delay`, gives the main window the focus when it is visible.
boost::asio::awaitable<void> nudge_main_window_focus(shell::ApplicationHandle app, std::chrono::milliseconds delay);

// After `delay`, reveals the main window with its saved bounds and closes the
// splash (warning that the interface never signalled ready) unless the main
// window is visible already.
boost::asio::awaitable<void> splash_safety_net(shell::ApplicationHandle app, std::chrono::milliseconds delay);

}  // namespace qz::lib

#include "lib/exit/run_events.hpp"

#include <future>

#include "agents/process/process_ownership.hpp"
#include "lifecycle/window_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "lib/exit/graceful_exit_cleanup.hpp"
#include "lifecycle/clean_shutdown.hpp"

namespace qz::lib {
namespace {

constexpr const char* kRunEventLogTarget = "quillarbor_lib";

void on_exit_requested(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                       ExitTimings timings) {
  lifecycle::save_window_bounds(app);

  // The marker goes to disk before anything else can fail: an exit whose
  // clean-up later hangs or dies still counts as clean at the next start.
  if (auto* flags = app.state().try_get<lifecycle::StartupFlags>()) {
    if (auto written = lifecycle::write_clean_shutdown_marker(flags->marker_path); !written.has_value()) {
      QZ_LOG_WARN(kRunEventLogTarget, "[exit] clean-shutdown marker: {}", written.error().display());
    }
  }

  std::promise<void> done;
  std::future<void> completion = done.get_future();
  rt::spawn_detached(runtime, graceful_exit_cleanup(app, std::move(done)));

  bool completed = false;
  if (completion.wait_for(timings.cleanup_wait) == std::future_status::ready) {
    try {
      completion.get();
      completed = true;
    } catch (const std::future_error&) {
      // The clean-up ended without signalling (it panicked).
    }
  }
  if (completed) {
    QZ_LOG_INFO(kRunEventLogTarget, "[exit] Graceful cleanup completed");
  } else {
    QZ_LOG_WARN(kRunEventLogTarget, "[exit] Graceful cleanup timed out after 5s");
  }
}

void on_final_exit() {
  auto report = agents::final_process_cleanup();
  if (report.has_value()) {
    QZ_LOG_INFO(kRunEventLogTarget, "[exit] Final process cleanup: {}", agents::debug_form(*report));
  } else {
    QZ_LOG_ERROR(kRunEventLogTarget, "[exit] Final process cleanup failed: {}", report.error().display());
  }
}

}  // namespace

void handle_run_event(const shell::ApplicationHandle& app, const boost::asio::any_io_executor& runtime,
                      RunEvent event, ExitTimings timings) {
  switch (event) {
    case RunEvent::kExitRequested:
      on_exit_requested(app, runtime, timings);
      return;
    case RunEvent::kExit:
      on_final_exit();
      return;
  }
}

}  // namespace qz::lib

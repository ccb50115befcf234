#include "lib/exit/run_events.hpp"

#include <future>

#include "agents/app_state.hpp"
#include "agents/process/process_ownership.hpp"
#include "lifecycle/window_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "lib/exit/graceful_exit_cleanup.hpp"
#include "lifecycle/clean_shutdown.hpp"
#include "platform/dirs/app_paths.hpp"
#include "storage/database.hpp"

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

// The write-ahead log goes into the main file and the connection closes, so
// that the files at rest are whole and the next start's backup is complete.
void close_main_database(const shell::ApplicationHandle& app) {
  auto* state = app.state().try_get<agents::AppState>();
  if (state == nullptr) return;
  if (auto closed = state->database->close(); !closed.has_value()) {
    QZ_LOG_WARN(kRunEventLogTarget, "[exit] closing the database: {}", closed.error().display());
  }
}

void on_final_exit(const shell::ApplicationHandle& app) {
  const auto* paths = app.state().try_get<platform::AppPaths>();
  auto report = agents::final_process_cleanup(paths != nullptr ? paths->data : std::nullopt);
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
      on_final_exit(app);
      close_main_database(app);
      return;
  }
}

}  // namespace qz::lib

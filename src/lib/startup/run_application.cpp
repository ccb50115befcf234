#include "lib/startup/run_application.hpp"

#include <sys/stat.h>

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/runtime/runtime.hpp"
#include "core/utf8.hpp"
#include "documentation/interrupted_writes.hpp"
#include "git/lock_notes/git_lock_notes.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "lib/exit/run_events.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/startup/build_app_state.hpp"
#include "lib/startup/data_dir_setup.hpp"
#include "lib/startup/instance_lock.hpp"
#include "lib/startup/log_facility.hpp"
#include "lib/startup/panic_log.hpp"
#include "lib/startup/retention_sweeps.hpp"
#include "team/run/team_start_intent.hpp"
#include "practice/vault_copy_records.hpp"
#include "project_files/interrupted_project_writes.hpp"
#include "lib/startup/startup_calls.hpp"
#include "lib/startup/startup_settings.hpp"
#include "lib/startup/startup_texts.hpp"
#include "lifecycle/clean_shutdown.hpp"
#include "lifecycle/ui_locale.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/memory/large_allocations.hpp"
#include "platform/process/pipe_signal_block.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "session_flows/create/session_start_record.hpp"
#include "settings/settings_store.hpp"
#include "splash_native/splash_state.hpp"
#include "splash_native/splash_window.hpp"
#include "storage/database.hpp"
#include "worktree/gc/interrupted_adds.hpp"

namespace qz::lib {
namespace {

int fatal_startup(const std::string& line) {
  // One write for the line and its break: the splash thread may be writing
  // its own lines to the same stream.
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
  return 1;
}

// The port of QUILLARBOR_SHELL_PORT (0, system-chosen, when unset or empty),
// or the fatal line that repeats the refused value.
Result<std::uint16_t, std::string> shell_port_from_env() {
  const char* text = std::getenv("QUILLARBOR_SHELL_PORT");
  if (text == nullptr || *text == '\0') return std::uint16_t{0};
  std::uint16_t port = 0;
  std::string_view view(text);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), port);
  if (error != std::errc() || end != view.data() + view.size()) {
    return fail(fmt::format("FATAL: QUILLARBOR_SHELL_PORT is not a port number: \"{}\"", view));
  }
  return port;
}

// The user's existing configuration folder is narrowed to owner-only like
// the folders the start-up creates; it is not created before it is needed.
void narrow_existing_config_dir(const platform::AppPaths& paths) {
  struct stat info {};
  if (!paths.config || ::stat(paths.config->c_str(), &info) != 0) return;
  if (auto narrowed = fs::ensure_private_dir(*paths.config, fs::LooseFolder::kNarrow); !narrowed.has_value()) {
    fmt::print(stderr, "WARNING: {}\n", narrowed.error().display());
  }
}

// The database's share of the start, on a thread of its own: the marker of
// the previous run is deleted, the database backed up, opened and brought up
// to date, the retention sweeps run and the log file installed. Fails with
// the fatal line when the database cannot be opened. The backup's copy is
// taken before the database is opened; `backup_in_place` is left flushing it
// and putting it in place, beside the rest of the start.
Result<storage::Database, std::string> start_database(const lifecycle::StartupFlags& flags,
                                                      const platform::AppPaths& paths,
                                                      splash_native::SplashState& splash, const StartupTexts& texts,
                                                      std::jthread& backup_in_place) {
  lifecycle::consume_clean_shutdown_marker(flags);
  const std::filesystem::path database_path = *paths.database();
  splash_native::set_splash_progress(splash, 9.0F, texts.progress_9);
  backup_in_place = start_main_database_backup(database_path, stderr);

  splash_native::set_splash_progress(splash, 14.0F, texts.progress_14);
  auto database = storage::open_main_database(database_path.string());
  if (!database.has_value()) {
    return fail(fmt::format("FATAL: Cannot initialize database at {}: {}", database_path.string(),
                            database.error().display()));
  }

  splash_native::set_splash_progress(splash, 19.0F, texts.progress_19);
  run_startup_sweeps(*database, load_startup_settings(*paths.data), stderr);
  git::release_interrupted_git_locks(*paths.data, stderr);
  documentation::settle_interrupted_documentation_writes(*paths.data, stderr);
  // Before the starts' records: a start whose add it undoes then finds no
  // worktree of its own left.
  worktree::settle_interrupted_worktree_adds(*database, *paths.data, stderr);
  team::settle_interrupted_team_starts(*database, *paths.data, stderr);
  session_flows::settle_interrupted_session_starts(*database, *paths.data, stderr);
  practice::settle_interrupted_vault_copies(*paths.data, stderr);
  project_files::remove_interrupted_project_writes(*paths.data, stderr);
  // What writes cut off by a kill left in the data folder; no other core
  // writes there.
  std::vector<std::filesystem::path> interrupted = fs::remove_abandoned_temporaries_below(*paths.data);
  // The settings writer's temporaries have a form of their own.
  for (auto& removed : settings::remove_interrupted_settings_writes(*paths.data / "settings.json")) {
    interrupted.push_back(std::move(removed));
  }
  for (const auto& removed : interrupted) {
    fmt::print(stderr, "[startup] Removed the temporary of an interrupted write: {}\n", removed.string());
  }

  splash_native::set_splash_progress(splash, 24.0F, texts.progress_24);
  install_log_facility(paths);
  return std::move(database).value();
}

// Ends the process once the exit has run its course. Worker threads may still
// be inside an unfinished clean-up, so nothing is torn down under them.
[[noreturn]] void end_process_after_exit() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int run_application() {
  platform::return_large_allocations_to_system();
  // Before any thread starts: a write to a child or peer that went away is an
  // EPIPE wherever it happens, and the writers need not block the signal
  // around each write.
  (void)process::ignore_pipe_signal_for_process();
  // The one reading of the folder variables; everything else asks the registry.
  const platform::AppPaths paths = platform::resolve_app_paths();
  install_panic_hook(panic_log_writer(paths.data));

  // Exit signals are caught from here on: one that arrives during start-up
  // waits until the application is built and then takes the orderly exit path.
  shell::MainLoop loop;
  // Closing the terminal (SIGHUP) is an exit request like the others.
  boost::asio::signal_set exit_signals(loop.context(), SIGINT, SIGTERM, SIGHUP);

  const StartupTexts& texts = startup_texts(lifecycle::ui_locale_index(paths.data));
  // Headless: the splash's progress and closing run, nothing is painted.
  auto splash = std::make_shared<splash_native::SplashState>(
      splash_native::start_splash(kAppVersionText, texts.splash_label, texts.splash_tagline));
  splash_native::set_splash_progress(*splash, 4.0F, texts.progress_4);

  if (paths.user_data) migrate_legacy_data_dirs(*paths.user_data, stderr);

  if (!paths.data) return fatal_startup("FATAL: Cannot determine data directory. Ensure your home directory exists.");
  const std::filesystem::path data_dir = *paths.data;

  const std::filesystem::path database_path = *paths.database();
  const std::filesystem::path database_dir = database_path.parent_path();
  if (auto created = fs::ensure_private_dir(database_dir, fs::LooseFolder::kNarrow); !created.has_value()) {
    return fatal_startup(fmt::format("FATAL: Cannot create data directory {}: {}", database_dir.string(),
                                     created.error().io.display()));
  }
  // Held until the process ends; a second start on this folder stops here.
  auto instance_lock = lock_data_dir_for_this_instance(data_dir);
  if (!instance_lock.has_value()) return fatal_startup(instance_lock.error());
  narrow_existing_config_dir(paths);

  const std::string database_text = database_path.string();
  if (!is_valid_utf8(database_text)) {
    return fatal_startup(fmt::format("FATAL: Database path contains invalid characters: {}", database_text));
  }

  // The bridge's port is taken before anything is opened, so a wrong or busy
  // port ends the start like any other fatal start-up error.
  auto port = shell_port_from_env();
  if (!port.has_value()) return fatal_startup(port.error());
  shell::BridgeOptions bridge_options;
  bridge_options.data_dir = data_dir;
  bridge_options.server.port = *port;
  auto bridge = shell::ShellBridge::listen(loop, std::move(bridge_options));
  if (!bridge.has_value()) {
    return fatal_startup(fmt::format("FATAL: Cannot start the shell bridge: {}", bridge.error().display()));
  }

  const lifecycle::StartupFlags flags = lifecycle::read_clean_shutdown_marker(database_text);

  // From here the bridge answers what is known already, and holds every
  // other request until the application is built: the interface's page can
  // load and ask while the database opens.
  if (auto served = (*bridge)->serve_during_startup(make_startup_calls(flags, loop.context().get_executor()));
      !served.has_value()) {
    QZ_PANIC("error while building the application: {}", served.error().display());
  }

  auto table = std::make_shared<ipc::CommandTable>();
  std::optional<Result<void, std::string>> registered;
  std::unique_ptr<rt::Runtime> runtime;
  std::exception_ptr builder_failure;
  // The application is built on the loop thread once the database work,
  // which runs on a thread of its own meanwhile, is done.
  shell::ApplicationHandle app;
  auto finish_building = [&](std::shared_ptr<agents::AppState> app_state) -> std::optional<std::string> {
    register_managed_state(app.state(), std::move(app_state), splash, flags);
    app.state().manage(std::make_shared<platform::AppPaths>(paths));

    if (!registered->has_value()) return "FATAL: Cannot register the IPC commands: " + registered->error();

    // Building the application: the hidden main window, the setup hook and the
    // shell bridge.
    // Chosen here once, from the environment only: nothing the interface can
    // call changes who answers confirmations.
    app.state().manage(confirm::Confirmer::start(runtime->executor(), confirm::read_confirm_environment(paths)));
    app.create_window("main");
    if (auto setup = setup_app(app, runtime->executor(), splash, std::string(texts.loading_interface));
        !setup.has_value()) {
      QZ_PANIC("error while building the application: {}", setup.error().display());
    }
    (*bridge)->complete_startup(app, make_call_dispatcher(table, runtime->executor()));
    fmt::print("Quillarbor core running at {} (details in {})\n", (*bridge)->url(), (*bridge)->info_file().string());
    std::fflush(stdout);

    // An exit signal that came during the start-up is taken now.
    exit_signals.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      handle_run_event(app, runtime->executor(), RunEvent::kExitRequested);
      loop.stop();
    });
    return std::nullopt;
  };

  // A start-up that cannot go on ends with its line (loop thread).
  std::optional<std::string> fatal_line;
  const auto end_start = [&](std::string line) {
    fatal_line = std::move(line);
    loop.stop();
  };
  std::jthread database_work([&] {
    try {
      // Joined when this thread ends, which the exit waits for: the process
      // does not end before the backup is on disk.
      std::jthread backup_in_place;
      // The command table and the runtime need nothing from the database: they
      // are made beside the database's start-up work (backup, schema run,
      // sweeps), the longest stretch of the start, and joined before first use.
      // What goes wrong there surfaces on the main thread, as if done there.
      std::jthread builder([&table, &registered, &runtime, &builder_failure] {
        try {
          registered = register_commands(*table);
          // The runtime's tasks wait on sockets, timers and children, and
          // blocking work goes to the blocking pool, which grows and shrinks on
          // demand: a few workers serve it, whatever the number of cores.
          runtime = rt::Runtime::start(std::min(4U, std::max(1U, std::thread::hardware_concurrency())));
        } catch (...) {
          builder_failure = std::current_exception();
        }
      });

      auto database = start_database(flags, paths, *splash, texts, backup_in_place);
      if (!database.has_value()) {
        loop.post([&end_start, line = std::move(database).error()]() mutable { end_start(std::move(line)); });
        return;
      }

      builder.join();
      if (builder_failure) std::rethrow_exception(builder_failure);

      loop.post([&, app_state = build_app_state(std::move(database).value(), runtime->executor())]() mutable {
        if (auto failed = finish_building(std::move(app_state))) end_start(std::move(*failed));
      });
    } catch (...) {
      // Reaches the main thread, and the panic guard, as if thrown there.
      loop.post([failure = std::current_exception()] { std::rethrow_exception(failure); });
    }
  });

  loop.run();
  database_work.join();
  if (fatal_line) {
    (*bridge)->stop();
    return fatal_startup(*fatal_line);
  }

  (*bridge)->stop();
  handle_run_event(app, runtime->executor(), RunEvent::kExit);
  end_process_after_exit();
}

}  // namespace qz::lib

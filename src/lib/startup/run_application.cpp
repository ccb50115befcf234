#include "lib/startup/run_application.hpp"

#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/log/file_sink.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/runtime/runtime.hpp"
#include "core/utf8.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "lib/exit/run_events.hpp"
#include "lib/setup/setup_app.hpp"
#include "lib/startup/build_app_state.hpp"
#include "lib/startup/data_dir_setup.hpp"
#include "lib/startup/retention_sweeps.hpp"
#include "lib/startup/startup_settings.hpp"
#include "lib/startup/startup_texts.hpp"
#include "lifecycle/clean_shutdown.hpp"
#include "lifecycle/ui_locale.hpp"
#include "platform/dirs/app_dirs.hpp"
#include "platform/memory/large_allocations.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "splash_native/splash_state.hpp"
#include "splash_native/splash_window.hpp"
#include "storage/database.hpp"

namespace qz::lib {
namespace {

int fatal_startup(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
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

// One file, level Info, at most 5,000,000 bytes, no older copies kept.
void install_log_facility() {
  auto log_dir = platform::app_log_dir();
  if (!log_dir) {
    std::fputs("WARNING: Cannot determine the log directory; logging to the log file is off\n", stderr);
    return;
  }
  auto created = platform::create_private_dirs(*log_dir);
  if (!created.has_value()) {
    fmt::print(stderr, "WARNING: Cannot create the log directory {}: {}\n", log_dir->string(),
               created.error().display());
    return;
  }
  auto installed = log::install_file_sink(*log_dir / log::kLogFileName, log::kLogFileMaxBytes, log::Level::kInfo);
  if (!installed.has_value()) fmt::print(stderr, "WARNING: {}\n", installed.error().display());
}

// Ends the process once the exit has run its course. Worker threads may still
// be inside an unfinished clean-up, so nothing is torn down under them.
[[noreturn]] void end_process_after_exit() {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int run_application() {
  platform::return_large_allocations_to_system();
  install_panic_hook(DataDirResolver([]() -> std::optional<std::filesystem::path> {
    auto dir = platform::resolve_app_data_dir();
    // Created owner-only here, before the hook's own creation finds it present.
    if (dir) (void)platform::create_private_dirs(*dir);
    return dir;
  }));

  // Exit signals are caught from here on: one that arrives during start-up
  // waits until the main loop runs and then takes the orderly exit path.
  shell::MainLoop loop;
  // Closing the terminal (SIGHUP) is an exit request like the others.
  boost::asio::signal_set exit_signals(loop.context(), SIGINT, SIGTERM, SIGHUP);

  const StartupTexts& texts = startup_texts(lifecycle::ui_locale_index());
  // Headless: the splash's progress and closing run, nothing is painted.
  auto splash = std::make_shared<splash_native::SplashState>(
      splash_native::start_splash(kAppVersionText, texts.splash_label, texts.splash_tagline));
  splash_native::set_splash_progress(*splash, 4.0F, texts.progress_4);

  if (auto base = platform::user_data_base_dir()) migrate_legacy_data_dirs(*base, stderr);

  auto data_dir = platform::resolve_app_data_dir();
  if (!data_dir) return fatal_startup("FATAL: Cannot determine data directory. Ensure your home directory exists.");

  const std::filesystem::path database_path = *data_dir / "quillarbor.db";
  const std::filesystem::path database_dir = database_path.parent_path();
  if (auto created = platform::create_private_dirs(database_dir); !created.has_value()) {
    return fatal_startup(
        fmt::format("FATAL: Cannot create data directory {}: {}", database_dir.string(), created.error().display()));
  }

  const std::string database_text = database_path.string();
  if (!is_valid_utf8(database_text)) {
    return fatal_startup(fmt::format("FATAL: Database path contains invalid characters: {}", database_text));
  }

  // The bridge's port is taken before anything is opened, so a wrong or busy
  // port ends the start like any other fatal start-up error.
  auto port = shell_port_from_env();
  if (!port.has_value()) return fatal_startup(port.error());
  shell::BridgeOptions bridge_options;
  bridge_options.data_dir = *data_dir;
  bridge_options.server.port = *port;
  auto bridge = shell::ShellBridge::listen(loop, std::move(bridge_options));
  if (!bridge.has_value()) {
    return fatal_startup(fmt::format("FATAL: Cannot start the shell bridge: {}", bridge.error().display()));
  }

  lifecycle::StartupFlags flags = lifecycle::read_clean_shutdown_marker(database_text);

  splash_native::set_splash_progress(*splash, 9.0F, texts.progress_9);
  backup_main_database(database_path, stderr);

  splash_native::set_splash_progress(*splash, 14.0F, texts.progress_14);
  auto database = storage::open_main_database(database_text);
  if (!database.has_value()) {
    return fatal_startup(
        fmt::format("FATAL: Cannot initialize database at {}: {}", database_text, database.error().display()));
  }

  splash_native::set_splash_progress(*splash, 19.0F, texts.progress_19);
  run_startup_sweeps(*database, load_startup_settings(*data_dir), stderr);

  splash_native::set_splash_progress(*splash, 24.0F, texts.progress_24);
  install_log_facility();

  shell::ApplicationHandle app;
  register_managed_state(app.state(), build_app_state(std::move(database).value()), splash, std::move(flags));

  auto table = std::make_shared<ipc::CommandTable>();
  if (auto registered = register_commands(*table); !registered.has_value()) {
    return fatal_startup("FATAL: Cannot register the IPC commands: " + registered.error());
  }

  // Building the application: the runtime, the hidden main window, the setup
  // hook and the shell bridge.
  // The runtime's tasks wait on sockets, timers and children, and blocking
  // work goes to the blocking pool, which grows and shrinks on demand: a few
  // workers serve it, whatever the number of cores.
  auto runtime = rt::Runtime::start(std::min(4U, std::max(1U, std::thread::hardware_concurrency())));
  app.create_window("main");
  if (auto setup = setup_app(app, runtime->executor(), splash, std::string(texts.loading_interface));
      !setup.has_value()) {
    QZ_PANIC("error while building the application: {}", setup.error().display());
  }
  if (auto served = (*bridge)->serve(app, make_call_dispatcher(table, runtime->executor())); !served.has_value()) {
    QZ_PANIC("error while building the application: {}", served.error().display());
  }
  fmt::print("Quillarbor core running at {} (details in {})\n", (*bridge)->url(), (*bridge)->info_file().string());
  std::fflush(stdout);

  exit_signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    handle_run_event(app, runtime->executor(), RunEvent::kExitRequested);
    loop.stop();
  });
  loop.run();

  (*bridge)->stop();
  handle_run_event(app, runtime->executor(), RunEvent::kExit);
  end_process_after_exit();
}

}  // namespace qz::lib

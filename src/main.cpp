// Process entry of the quillarbor executable.
//
// For now this starts the parts that exist: the async runtime, the command
// table, the main window object and the shell with its loopback bridge, then
// runs the main loop until SIGINT or SIGTERM.

#include <sys/stat.h>

#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/panic/main_guard.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"

namespace {

std::optional<std::filesystem::path> resolve_data_dir() {
  if (const char* override_dir = std::getenv("QUILLARBOR_APP_DATA_DIR"); override_dir && *override_dir) {
    return std::filesystem::path(override_dir);
  }
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / "dev.quillarbor.myapp";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "dev.quillarbor.myapp";
  }
  return std::nullopt;
}

// Missing folders are created owner-only: the data directory holds secrets.
bool create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::optional<std::uint16_t> shell_port_from_env() {
  const char* text = std::getenv("QUILLARBOR_SHELL_PORT");
  if (text == nullptr || *text == '\0') return std::uint16_t{0};
  std::uint16_t port = 0;
  std::string_view view(text);
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), port);
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return port;
}

int run_core() {
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fputs("FATAL: Cannot determine data directory. Ensure your home directory exists.\n", stderr);
    return 1;
  }
  if (!create_private_dirs(*data_dir)) {
    std::fprintf(stderr, "FATAL: Cannot create data directory %s: %s\n", data_dir->c_str(), std::strerror(errno));
    return 1;
  }
  auto port = shell_port_from_env();
  if (!port) {
    std::fputs("FATAL: QUILLARBOR_SHELL_PORT is not a port number\n", stderr);
    return 1;
  }

  auto runtime = qz::rt::Runtime::start(0);
  auto table = std::make_shared<qz::ipc::CommandTable>();
  qz::lib::register_commands(*table);

  qz::shell::MainLoop loop;
  qz::shell::ApplicationHandle app;
  app.create_window("main");

  qz::shell::BridgeOptions options;
  options.data_dir = *data_dir;
  options.port = *port;
  auto bridge = qz::shell::ShellBridge::start(loop, app, qz::lib::make_call_dispatcher(table, runtime->executor()),
                                              options);
  if (!bridge.has_value()) {
    std::fprintf(stderr, "FATAL: Cannot start the shell bridge: %s\n", bridge.error().display().c_str());
    return 1;
  }
  std::printf("Quillarbor core running at %s (details in %s)\n", (*bridge)->url().c_str(),
              (*bridge)->info_file().c_str());
  std::fflush(stdout);

  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&loop](const boost::system::error_code& error, int) {
    if (!error) loop.stop();
  });
  loop.run();

  (*bridge)->stop();
  bridge->reset();
  runtime->shutdown();
  return 0;
}

}  // namespace

int main() { return qz::run_main_guarded(run_core); }

#include "commands/recall/recall_commands.hpp"

#include <sys/stat.h>

#include "agents/claude_code/session/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/opener/system_opener.hpp"

// g++ 12 misreports the coroutine frame's sized delete (see the other users).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::commands {
namespace {

// Runs a vault body on the blocking pool with the shared main database.
template <class T, class Body>
boost::asio::awaitable<Result<T, std::string>> on_vault(shell::ApplicationHandle app, Body body) {
  const auto* state = app.state().try_get<agents::AppState>();
  if (state == nullptr || !state->database) co_return fail(std::string("database error: database not ready"));
  auto database = state->database;
  auto job = [database, body = std::move(body)] { return body(*database); };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(done.error().display());
  if (!done->has_value()) co_return fail(done->error().display());
  co_return std::move(**done);
}

}  // namespace

boost::asio::awaitable<Result<recall::RecallStatusResult, std::string>> recall_status(shell::ApplicationHandle app,
                                                                                      std::string project_path) {
  auto body = [project_path](storage::Database& database) { return recall::recall_status(database, project_path); };
  auto result = co_await on_vault<recall::RecallStatusResult>(app, std::move(body));
  co_return result;
}

boost::asio::awaitable<Result<recall::RecallHealth, std::string>> recall_get_health(shell::ApplicationHandle app,
                                                                                    std::string project_path) {
  auto body = [project_path](storage::Database& database) { return recall::recall_health(database, project_path); };
  auto result = co_await on_vault<recall::RecallHealth>(app, std::move(body));
  co_return result;
}

namespace {

Result<void, std::string> open_vault_folder(const shell::ApplicationHandle& app, const std::string& project_path) {
  const std::string vault = recall::vault_folder_of(project_path);
  struct stat info {};
  if (::stat(vault.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("no .recall directory at " + project_path);
  }
  std::shared_ptr<opener::Opener> opener;
  if (auto* registered = app.state().try_get<opener::Opener>()) {
    opener = std::shared_ptr<opener::Opener>(std::shared_ptr<void>(), registered);
  } else {
    opener = opener::make_system_opener();
  }
  auto opened = opener->open_path(vault);
  if (!opened.has_value()) return fail("failed to open vault: " + opened.error().cause);
  return {};
}

}  // namespace

// Opening hands the folder to the desktop, which may block briefly.
boost::asio::awaitable<Result<void, std::string>> recall_open_vault(shell::ApplicationHandle app,
                                                                    std::string project_path) {
  auto job = [app, project_path = std::move(project_path)] { return open_vault_folder(app, project_path); };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace qz::commands

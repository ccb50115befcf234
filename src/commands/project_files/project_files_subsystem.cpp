// The file tree's and the editor's file commands. The six that change the
// disk hold the repository mutation guard (the worktree lifecycle lock and
// the supervised-integration check) across their file work, which runs on
// the blocking pool; the two reads run there too.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "lifecycle/project_files/project_file_commands.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/opener/system_opener.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::subsystems {
namespace project_files_detail {

using lifecycle::OpenProjectScope;
using Text = std::string;

std::vector<std::filesystem::path> own_folders(const platform::AppPaths& paths) {
  std::vector<std::filesystem::path> folders;
  for (const auto& folder : {paths.data, paths.state, paths.config, paths.runtime}) {
    if (folder.has_value()) folders.push_back(*folder);
  }
  return folders;
}

// Takes the guard for `guarded_paths`, then runs `body` with the open
// projects' scope on the blocking pool while the guard is held.
template <class Body>
auto guarded(agents::AppState& state, const platform::AppPaths& paths, std::vector<Text> guarded_paths, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, const OpenProjectScope&>> {
  std::shared_ptr<storage::Database> database = state.database;
  auto guard = co_await merge_integration::await_repository_mutation_guard(database.get(), std::move(guarded_paths));
  if (!guard.has_value()) co_return fail(std::move(guard).error());
  auto job = [database, own = own_folders(paths), body = std::move(body), held = std::move(*guard)]() mutable {
    const OpenProjectScope scope = lifecycle::read_open_project_scope(database.get(), std::move(own));
    return body(scope);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The file task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

auto create_directory(agents::AppState& state, const platform::AppPaths& paths, Text dir) {
  return guarded(state, paths, {dir}, [dir](const OpenProjectScope& scope) {
    return lifecycle::create_directory(scope, dir);
  });
}

auto create_file(agents::AppState& state, const platform::AppPaths& paths, Text file) {
  return guarded(state, paths, {file}, [file](const OpenProjectScope& scope) {
    return lifecycle::create_file(scope, file);
  });
}

auto duplicate_file(agents::AppState& state, const platform::AppPaths& paths, Text file) {
  return guarded(state, paths, {file}, [file](const OpenProjectScope& scope) {
    return lifecycle::duplicate_file(scope, file);
  });
}

auto delete_file(agents::AppState& state, const platform::AppPaths& paths, Text file) {
  return guarded(state, paths, {file}, [file](const OpenProjectScope& scope) {
    return lifecycle::delete_file(scope, file);
  });
}

auto rename_file(agents::AppState& state, const platform::AppPaths& paths, Text old_path, Text new_path) {
  return guarded(state, paths, {old_path, new_path}, [old_path, new_path](const OpenProjectScope& scope) {
    return lifecycle::rename_file(scope, old_path, new_path);
  });
}

auto write_file_content(agents::AppState& state, const platform::AppPaths& paths, Text file, Text content) {
  return guarded(state, paths, {file}, [file, content = std::move(content)](const OpenProjectScope& scope) {
    return lifecycle::write_file_content(scope, file, content);
  });
}

Result<void, Text> refuse_unopenable(const Text& file) {
  if (file.find('\0') != Text::npos) return fail(Text("Invalid file path"));
  if (!lifecycle::path_exists(file)) return fail("File not found: " + file);
  return {};
}

boost::asio::awaitable<Result<void, Text>> reveal_in_file_manager(Text file) {
  QZ_CO_TRY_VOID(refuse_unopenable(file));
  auto revealed = co_await opener::make_system_opener()->reveal_path(file);
  if (!revealed.has_value()) co_return fail(revealed.error().message);
  co_return Result<void, Text>{};
}

boost::asio::awaitable<Result<void, Text>> open_in_default_app(Text file) {
  QZ_CO_TRY_VOID(refuse_unopenable(file));
  auto opened = opener::make_system_opener()->open_path(file);
  if (!opened.has_value()) co_return fail(opened.error().message);
  co_return Result<void, Text>{};
}

}  // namespace project_files_detail

ipc::Subsystem project_files_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;
  using namespace project_files_detail;

  const auto app_state = state<agents::AppState>("state");
  const auto app_paths = state<platform::AppPaths>("paths");
  const auto file_path = arg<Text>("filePath");
  ipc::Subsystem subsystem{.name = "project_files"};
  subsystem.commands = {
      blocking_command("path_exists", [](const Text& path) { return lifecycle::path_exists(path); }, arg<Text>("path")),
      blocking_command(
          "read_file_content", [](const Text& file) { return lifecycle::read_file_content(file); }, file_path),
      command("create_directory", &create_directory, app_state, app_paths, arg<Text>("dirPath")),
      command("create_file", &create_file, app_state, app_paths, file_path),
      command("duplicate_file", &duplicate_file, app_state, app_paths, file_path),
      command("delete_file", &delete_file, app_state, app_paths, file_path),
      command("rename_file", &rename_file, app_state, app_paths, arg<Text>("oldPath"), arg<Text>("newPath")),
      command("write_file_content", &write_file_content, app_state, app_paths, file_path, arg<Text>("content")),
      command("reveal_in_file_manager", &reveal_in_file_manager, file_path),
      command("open_in_default_app", &open_in_default_app, file_path),
  };
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop

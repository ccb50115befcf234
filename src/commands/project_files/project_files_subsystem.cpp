// The file tree's and the editor's file commands. The six that change the
// disk hold the repository mutation guard (the worktree lifecycle lock and
// the supervised-integration check) across their file work, which runs on
// the blocking pool; the two reads run there too.

#include <string>

#include "agents/app_state.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "project_files/guarded_file_commands.hpp"
#include "project_files/project_file_commands.hpp"

namespace qz::subsystems {

ipc::Subsystem project_files_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;
  using Text = std::string;

  const auto app_state = state<agents::AppState>("state");
  const auto app_paths = state<platform::AppPaths>("paths");
  const auto file_path = arg<Text>("filePath");
  ipc::Subsystem subsystem{.name = "project_files"};
  subsystem.commands = {
      blocking_command(
          "path_exists",
          [](const Text &path) { return lifecycle::path_exists(path); },
          arg<Text>("path")),
      blocking_command(
          "read_file_content",
          [](const Text &file) { return lifecycle::read_file_content(file); },
          file_path),
      command("create_directory", &lifecycle::guarded_create_directory,
              app_state, app_paths, arg<Text>("dirPath")),
      command("create_file", &lifecycle::guarded_create_file, app_state,
              app_paths, file_path),
      command("duplicate_file", &lifecycle::guarded_duplicate_file, app_state,
              app_paths, file_path),
      command("delete_file", &lifecycle::guarded_delete_file, app_state,
              app_paths, file_path),
      command("rename_file", &lifecycle::guarded_rename_file, app_state,
              app_paths, arg<Text>("oldPath"), arg<Text>("newPath")),
      command("write_file_content", &lifecycle::guarded_write_file_content,
              app_state, app_paths, file_path, arg<Text>("content")),
      command("reveal_in_file_manager", &lifecycle::reveal_in_file_manager,
              file_path),
      command("open_in_default_app", &lifecycle::open_in_default_app,
              file_path),
  };
  return subsystem;
}

} // namespace qz::subsystems

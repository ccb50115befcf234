// The file tree's and the editor's file commands. The six that change the
// disk call the project files' service, which holds the repository mutation
// guard (the worktree lifecycle lock and the supervised-integration check)
// across their file work on the blocking pool; the two reads run there too.

#include <string>
#include <utility>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "project_files/guarded_file_commands.hpp"
#include "project_files/project_file_commands.hpp"
#include "project_files/project_files_service.hpp"

namespace qz::subsystems {
namespace project_files_detail {

using project_files::ProjectFilesService;
using platform::AppPaths;
using Text = std::string;

// This and the wrappers below put a plain function in front of a service method, with the service
// as first parameter, for the command table to point at. There is no co_await, so the service's
// answer is passed back as it is, and `auto` lets the reply type follow the service's.
auto create_directory(ProjectFilesService& files, const AppPaths& paths, Text dir_path) {
  return files.create_directory(paths, std::move(dir_path));
}

auto create_file(ProjectFilesService& files, const AppPaths& paths, Text file_path) {
  return files.create_file(paths, std::move(file_path));
}

// Only the source path comes in; choosing the name of the copy is left to the service.
auto duplicate_file(ProjectFilesService& files, const AppPaths& paths, Text file_path) {
  return files.duplicate_file(paths, std::move(file_path));
}

auto delete_file(ProjectFilesService& files, const AppPaths& paths, Text file_path) {
  return files.delete_file(paths, std::move(file_path));
}

// Both paths have the same type, so the compiler cannot catch a swap: the old path comes first
// here and in the command table.
auto rename_file(ProjectFilesService& files, const AppPaths& paths, Text old_path, Text new_path) {
  return files.rename_file(paths, std::move(old_path), std::move(new_path));
}

// Path and content are both text too, so their order matters; the content is moved to spare a copy
// of a large file.
auto write_file_content(ProjectFilesService& files, const AppPaths& paths, Text file_path, Text content) {
  return files.write_file_content(paths, std::move(file_path), std::move(content));
}

}  // namespace project_files_detail

ipc::Subsystem project_files_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::state;
  using namespace project_files_detail;

  const auto files = state<ProjectFilesService>("files");
  // Only looked up here: this subsystem registers the files service but not the paths, which must
  // already be in the application state.
  const auto app_paths = state<AppPaths>("paths");
  // Seven commands reuse this argument, so renaming it here changes what all seven expect from the
  // caller.
  const auto file_path = arg<Text>("filePath");
  ipc::Subsystem subsystem{.name = "project_files"};
  // Arguments are matched to parameters by position after the state bindings: oldPath "a" and
  // newPath "b" arrive as rename_file(files, paths, "a", "b").
  subsystem.commands = {
      blocking_command(
          "path_exists", [](const Text& path) { return project_files::path_exists(path); }, arg<Text>("path")),
      blocking_command(
          "read_file_content", [](const Text& file) { return project_files::read_file_content(file); }, file_path),
      command("create_directory", &create_directory, files, app_paths, arg<Text>("dirPath")),
      command("create_file", &create_file, files, app_paths, file_path),
      command("duplicate_file", &duplicate_file, files, app_paths, file_path),
      command("delete_file", &delete_file, files, app_paths, file_path),
      command("rename_file", &rename_file, files, app_paths, arg<Text>("oldPath"), arg<Text>("newPath")),
      command("write_file_content", &write_file_content, files, app_paths, file_path, arg<Text>("content")),
      command("reveal_in_file_manager", &project_files::reveal_in_file_manager, file_path),
      command("open_in_default_app", &project_files::open_in_default_app, file_path),
  };
  // Provides the service that the `files` binding looks up, so both must name the same type.
  subsystem.state = {ipc::managed_service<ProjectFilesService>("ProjectFilesService")};
  return subsystem;
}

}  // namespace qz::subsystems

// The file preview commands. Only the main window may call them: preview
// windows show outside web content, which must not read local files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "git/expert/file_preview.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"

namespace qz::subsystems {
namespace file_preview_subsystem_detail {

// Compared with the calling window's label in require_main_window. The match is exact, so a window
// labelled "main-2" is refused.
constexpr const char* kPreviewWindowLabel = "main";

// The data, state and configuration folders: the bridge token, keys and
// credentials live there.
git::RefusedPreviewFolders refused_preview_folders(const shell::ApplicationHandle& app) {
  // The pointer is null when no AppPaths was registered in the application state, and the paths
  // are then resolved afresh on the next line.
  const auto* registered = app.state().try_get<platform::AppPaths>();
  const platform::AppPaths paths = registered != nullptr ? *registered : platform::resolve_app_paths();
  git::RefusedPreviewFolders folders;
  for (const auto& folder : {paths.data, paths.state, paths.config}) {
    // Each path is optional, and an unset one adds no entry. With data and config set but state
    // empty, the list holds two folders.
    if (folder) folders.push_back(*folder);
  }
  return folders;
}

// Success carries no value. A failure carries the text that both preview commands hand back
// unchanged to their caller.
Result<void, std::string> require_main_window(const std::shared_ptr<shell::Window>& window) {
  if (window->label() != kPreviewWindowLabel) {
    return fail(std::string("File preview is only available in the main window."));
  }
  return {};
}

// The window check comes first, so a refused window gets its error before the folder list is built
// or the path is looked at.
Result<git::FilePreviewInfo, std::string> get_file_info(const std::shared_ptr<shell::Window>& window,
                                                        const shell::ApplicationHandle& app,
                                                        const std::string& file_path) {
  QZ_TRY_VOID(require_main_window(window));
  return git::describe_preview_file(file_path, refused_preview_folders(app));
}

// Repeats the window check because the two commands are called independently: an earlier
// get_file_info call grants nothing here. The refused folders are also rebuilt for each call.
Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::shared_ptr<shell::Window>& window,
                                                               const shell::ApplicationHandle& app,
                                                               const std::string& file_path) {
  QZ_TRY_VOID(require_main_window(window));
  return git::read_preview_bytes(file_path, refused_preview_folders(app));
}

}  // namespace file_preview_subsystem_detail

ipc::Subsystem file_preview_subsystem() {
  using namespace file_preview_subsystem_detail;
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::calling_window;
  // One binding serves both commands, so they read the path from the same "filePath" key.
  const auto file_path = arg<std::string>("filePath");
  ipc::Subsystem subsystem{.name = "file_preview"};
  subsystem.commands = {
      blocking_command("get_file_info", &get_file_info, calling_window(), app_handle(), file_path),
      blocking_command("read_file_bytes", &read_file_bytes, calling_window(), app_handle(), file_path),
  };
  return subsystem;
}

}  // namespace qz::subsystems

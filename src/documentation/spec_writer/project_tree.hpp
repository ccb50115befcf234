#pragma once
// The spec writer's reach into a project folder: the project path is taken
// as given (a relative one from the process's working folder), folders it
// creates or writes into must resolve inside the project, and files are
// replaced through a temporary and a rename, so a full disk or a crash
// leaves the old file whole. A link inside the project is followed and its
// target replaced; one leading outside is refused.
// Blocking (files).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::documentation {

inline constexpr std::string_view kSpecWriterLogTarget = "quillarbor_lib::commands::rorarazivo";

// Whether `path` is `root` or lies below it, by whole components (both
// already resolved).
[[nodiscard]] bool path_is_contained(const std::filesystem::path& root, const std::filesystem::path& path);

// The project's resolved folder.
Result<std::filesystem::path, std::string> resolved_project_root(const std::string& project_path);

// Makes `<root>/<components...>` one folder at a time; an existing one must
// resolve inside the project ("{path} leads outside the project") and be a
// folder. Answers the resolved folder.
Result<std::filesystem::path, std::string> ensure_contained_folder(const std::filesystem::path& root,
                                                                   const std::vector<std::string>& components);

// Writes `text` over `path` atomically (durable). A link at `path` is
// followed when it resolves inside `root`, whose target is then replaced;
// otherwise refused.
Result<void, std::string> replace_project_file(const std::filesystem::path& root, const std::filesystem::path& path,
                                               std::string_view text);

// Whether the recall vault takes part: settings that load with recall
// enabled and its mode not "off".
[[nodiscard]] bool spec_writer_recall_on();

}  // namespace qz::documentation

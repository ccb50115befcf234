#pragma once
// The file commands as the interface calls them. The six that change the
// disk hold the repository mutation guard (the worktree lifecycle lock and the
// supervised-integration check) across their file work, which runs on the
// blocking pool inside the open projects' scope; reveal and open hand an
// existing path to the desktop.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}
namespace qz::platform {
struct AppPaths;
}

namespace qz::project_files {

using FileCommandResult = boost::asio::awaitable<Result<void, std::string>>;

FileCommandResult guarded_create_directory(storage::Database &database,
                                           const platform::AppPaths &paths,
                                           std::string dir_path);
FileCommandResult guarded_create_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      std::string file_path);
boost::asio::awaitable<Result<std::string, std::string>>
guarded_duplicate_file(storage::Database &database, const platform::AppPaths &paths,
                       std::string file_path);
FileCommandResult guarded_delete_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      std::string file_path);
FileCommandResult guarded_rename_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      std::string old_path,
                                      std::string new_path);
FileCommandResult guarded_write_file_content(storage::Database &database,
                                             const platform::AppPaths &paths,
                                             std::string file_path,
                                             std::string content);

// "Invalid file path", "File not found: <path>", then the opener's text.
FileCommandResult reveal_in_file_manager(std::string file_path);
FileCommandResult open_in_default_app(std::string file_path);

} // namespace qz::project_files

/*
 * Forwards each disk-changing command to its guarded counterpart, handing over the stored
 * database, the caller's application paths and the strings it was given. The methods are plain
 * functions, not coroutines: each returns the awaitable it gets from the guarded call and adds no
 * check, message or thread switch at this layer. Nothing is remembered between calls, so no order
 * among them is needed here.
 */
#include "project_files/project_files_service.hpp"

#include <utility>

#include "project_files/guarded_file_commands.hpp"

namespace qz::project_files {

using Text = std::string;

// Only a reference is kept, so the database must outlive the service and the work started through
// it.
ProjectFilesService::ProjectFilesService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<void, Text>> ProjectFilesService::create_directory(const platform::AppPaths& paths,
                                                                                 Text dir_path) {
  return guarded_create_directory(database_, paths, std::move(dir_path));
}

boost::asio::awaitable<Result<void, Text>> ProjectFilesService::create_file(const platform::AppPaths& paths,
                                                                            Text file_path) {
  return guarded_create_file(database_, paths, std::move(file_path));
}

boost::asio::awaitable<Result<Text, Text>> ProjectFilesService::duplicate_file(const platform::AppPaths& paths,
                                                                               Text file_path) {
  return guarded_duplicate_file(database_, paths, std::move(file_path));
}

boost::asio::awaitable<Result<void, Text>> ProjectFilesService::delete_file(const platform::AppPaths& paths,
                                                                            Text file_path) {
  return guarded_delete_file(database_, paths, std::move(file_path));
}

boost::asio::awaitable<Result<void, Text>> ProjectFilesService::rename_file(const platform::AppPaths& paths,
                                                                            Text old_path, Text new_path) {
  // Both paths are plain strings, so swapped arguments would still compile; the order is old, then
  // new, as in the signature.
  return guarded_rename_file(database_, paths, std::move(old_path), std::move(new_path));
}

boost::asio::awaitable<Result<void, Text>> ProjectFilesService::write_file_content(const platform::AppPaths& paths,
                                                                                   Text file_path, Text content) {
  return guarded_write_file_content(database_, paths, std::move(file_path), std::move(content));
}

}  // namespace qz::project_files

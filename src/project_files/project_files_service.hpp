#pragma once
// ProjectFilesService: what the file tree's and the editor's commands that
// change the disk call, one service registered among the managed state
// objects and built on the open main database (the recorded runs the
// repository mutation guard asks, the sessions and task lists that name the
// open projects).
//
// The project_files folder: the file commands' bodies
// (`project_file_commands`), their guarded forms under the repository
// mutation guard with reveal and open (`guarded_file_commands`), the open
// projects' scope (`open_project_scope`) and the start's removal of the
// temporaries that killed writes left in the projects
// (`interrupted_project_writes`). The existence check, the read,
// reveal and open touch no database; their arms call their bodies directly.
//
// What the service keeps between calls: nothing but the database, so it needs
// no lock or strand of its own. Each change holds the repository mutation
// guard of its paths (with the worktree lifecycle lock) across its file work;
// a refused guard answers the guard's text.
//
// The scope's reads and the file work run together on the blocking pool; a
// job that does not complete answers "The file task could not be completed:
// ...".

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

class ProjectFilesService {
 public:
  explicit ProjectFilesService(storage::Database& database);
  ProjectFilesService(const ProjectFilesService&) = delete;
  ProjectFilesService& operator=(const ProjectFilesService&) = delete;

  // `paths` names the application's own folders, where nothing is changed.
  boost::asio::awaitable<Result<void, std::string>> create_directory(const platform::AppPaths& paths,
                                                                     std::string dir_path);
  boost::asio::awaitable<Result<void, std::string>> create_file(const platform::AppPaths& paths,
                                                                std::string file_path);
  // Answers the copy's path.
  boost::asio::awaitable<Result<std::string, std::string>> duplicate_file(const platform::AppPaths& paths,
                                                                          std::string file_path);
  boost::asio::awaitable<Result<void, std::string>> delete_file(const platform::AppPaths& paths,
                                                                std::string file_path);
  boost::asio::awaitable<Result<void, std::string>> rename_file(const platform::AppPaths& paths,
                                                                std::string old_path, std::string new_path);
  boost::asio::awaitable<Result<void, std::string>> write_file_content(const platform::AppPaths& paths,
                                                                       std::string file_path, std::string content);

 private:
  storage::Database& database_;
};

}  // namespace qz::project_files

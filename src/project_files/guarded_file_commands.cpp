/*
 * Runs file commands for the interface without blocking the calling coroutine on disk work. A
 * changing command passes its paths and a small body to guarded(), which waits for the repository
 * guard, moves it into a job on the blocking pool, reads the project scope there and calls the
 * body with it. The caller's database and paths are held by reference, so both must outlive the
 * awaited command. Revealing and opening change nothing on disk and skip both guard and scope.
 */
#include "project_files/guarded_file_commands.hpp"

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/opener/system_opener.hpp"
#include "project_files/interrupted_project_writes.hpp"
#include "project_files/project_file_commands.hpp"
#include "storage/database.hpp"

namespace qz::project_files {
namespace {

using Text = std::string;

// Folders the platform could not supply are left out, so the scope check never compares against an
// absent path.
std::vector<std::filesystem::path>
own_folders(const platform::AppPaths &paths) {
  std::vector<std::filesystem::path> folders;
  for (const auto &folder :
       {paths.data, paths.state, paths.config, paths.runtime}) {
    if (folder.has_value())
      folders.push_back(*folder);
  }
  return folders;
}

// Where the writes into the projects note their temporaries: in the data
// folder, when there is one.
std::optional<fs::TemporaryNotes> write_notes(const platform::AppPaths &paths) {
  if (!paths.data.has_value())
    return std::nullopt;
  return project_write_notes(*paths.data);
}

// The pointer refers into the optional it was given, so that optional must outlive the call using
// it. The callers keep theirs inside the lambda.
const fs::TemporaryNotes *
notes_or_none(const std::optional<fs::TemporaryNotes> &notes) {
  return notes.has_value() ? &*notes : nullptr;
}

// Takes the guard for `guarded_paths`, then runs `body` with the open
// projects' scope on the blocking pool while the guard is held.
template <class Body>
auto guarded(storage::Database &database, const platform::AppPaths &paths,
             std::vector<Text> guarded_paths, Body body)
    -> boost::asio::awaitable<
        std::invoke_result_t<Body &, const OpenProjectScope &>> {
  // The guard comes first: when it is refused, neither the database nor the disk is touched, and
  // its error becomes the command's result.
  auto guard = co_await merge_integration::await_repository_mutation_guard(
      &database, std::move(guarded_paths));
  if (!guard.has_value())
    co_return fail(std::move(guard).error());
  // Moving the guard into the job ties its lifetime to the work itself, so it is held until the
  // job object is destroyed and not merely until this coroutine leaves.
  auto job = [&database, own = own_folders(paths), body = std::move(body),
              held = std::move(*guard)]() mutable {
    // The scope is read under the guard and on the pool thread, because it queries the database
    // and resolves folders. It moves the folder list out, so the job can run only once.
    const OpenProjectScope scope =
        read_open_project_scope(database, std::move(own));
    return body(scope);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  // A failure here concerns running the job. The body's own error travels inside the joined value
  // and is returned unchanged below.
  if (!joined.has_value())
    co_return fail("The file task could not be completed: " +
                   joined.error().display());
  co_return std::move(*joined);
}

// The NUL test has to come first, since path_exists also refuses such a path and would report it
// as not found.
Result<void, Text> refuse_unopenable(const Text &file) {
  if (file.find('\0') != Text::npos)
    return fail(Text("Invalid file path"));
  if (!path_exists(file))
    return fail("File not found: " + file);
  return {};
}

} // namespace

FileCommandResult guarded_create_directory(storage::Database &database,
                                           const platform::AppPaths &paths,
                                           Text dir) {
  return guarded(database, paths, {dir}, [dir](const OpenProjectScope &scope) {
    return create_directory(scope, dir);
  });
}

FileCommandResult guarded_create_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      Text file) {
  return guarded(database, paths, {file}, [file](const OpenProjectScope &scope) {
    return create_file(scope, file);
  });
}

boost::asio::awaitable<Result<Text, Text>>
guarded_duplicate_file(storage::Database &database, const platform::AppPaths &paths,
                       Text file) {
  // The notes are captured by value, so the pointer passed to duplicate_file stays valid while the
  // job runs.
  return guarded(database, paths, {file},
                 [file, notes = write_notes(paths)](const OpenProjectScope &scope) {
                   return duplicate_file(scope, file, notes_or_none(notes));
                 });
}

FileCommandResult guarded_delete_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      Text file) {
  return guarded(database, paths, {file}, [file](const OpenProjectScope &scope) {
    return delete_file(scope, file);
  });
}

FileCommandResult guarded_rename_file(storage::Database &database,
                                      const platform::AppPaths &paths,
                                      Text old_path, Text new_path) {
  // Both ends of the rename go to the guard, as the two paths may lie in different repositories.
  return guarded(database, paths, {old_path, new_path},
                 [old_path, new_path](const OpenProjectScope &scope) {
                   return rename_file(scope, old_path, new_path);
                 });
}

FileCommandResult guarded_write_file_content(storage::Database &database,
                                             const platform::AppPaths &paths,
                                             Text file, Text content) {
  return guarded(
      database, paths, {file},
      [file, content = std::move(content),
       notes = write_notes(paths)](const OpenProjectScope &scope) {
        return write_file_content(scope, file, content, notes_or_none(notes));
      });
}

FileCommandResult reveal_in_file_manager(Text file) {
  QZ_CO_TRY_VOID(refuse_unopenable(file));
  // The temporary opener lives until the end of this full expression, and so across the
  // suspension.
  auto revealed = co_await opener::make_system_opener()->reveal_path(file);
  if (!revealed.has_value())
    co_return fail(revealed.error().message);
  co_return Result<void, Text>{};
}

FileCommandResult open_in_default_app(Text file) {
  QZ_CO_TRY_VOID(refuse_unopenable(file));
  auto opened = opener::make_system_opener()->open_path(file);
  if (!opened.has_value())
    co_return fail(opened.error().message);
  co_return Result<void, Text>{};
}

} // namespace qz::project_files

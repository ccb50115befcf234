/*
 * Reads and replaces a project's stored capability record. A write opens the project folder, then
 * `.claude` beneath it, and creates the file relative to that descriptor, so the path is not
 * looked up again midway. The coroutine wraps this blocking write in the repository guard, which
 * must be held from before the write until it ends.
 */
#include "project_capabilities/capability_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/write_at.hpp"
#include "project_capabilities/capability_codec.hpp"
#include "project_capabilities/capability_probe.hpp"

namespace qz::project_capabilities {
namespace {

constexpr const char* kFolderName = ".claude";
constexpr const char* kFileName = "project-capabilities.json";

std::string os_text(int error_number) { return IoError::from_errno(error_number).display(); }

// The `.claude` folder open, created when missing, reached without following
// a link at either the project's folder entry or `.claude`. The project folder
// itself must exist: a path that names none (a project moved or deleted) is
// refused, never made anew to hold the record.
Result<fs::UniqueFd, std::string> open_claude_folder(const std::string& project_path) {
  const auto failed = [](const std::string& text) { return fail("Failed to create .claude/ directory: " + text); };
  // O_DIRECTORY makes a plain file at this path fail just as a missing folder does.
  fs::UniqueFd project(::open(project_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (project.get() < 0) return failed(os_text(errno));
  // An existing entry is the usual case and no error. It may still be something other than a
  // folder, which the open below refuses.
  if (::mkdirat(project.get(), kFolderName, 0777) != 0 && errno != EEXIST) return failed(os_text(errno));
  auto folder = fs::open_beneath(project.get(), kFolderName, O_RDONLY | O_DIRECTORY);
  if (!folder.has_value()) return failed(folder.error().io.display());
  return std::move(*folder);
}

}  // namespace

Result<std::optional<ProjectCapabilitiesRecord>, std::string> read_capability_file(const std::string& project_path) {
  const auto path = std::filesystem::path(project_path) / kFolderName / kFileName;
  struct stat info {};
  // A failed stat means no record: the result is a success holding an empty optional, which
  // callers must tell apart from an error.
  if (::stat(path.c_str(), &info) != 0) return std::optional<ProjectCapabilitiesRecord>();
  auto text = fs::read_file(path);
  if (!text.has_value()) return fail("Failed to read project-capabilities.json: " + text.error().io.display());
  // Checked before decoding, so bad bytes are reported as a read failure and not as a JSON parse
  // error.
  if (!is_valid_utf8(*text)) {
    return fail(std::string("Failed to read project-capabilities.json: stream did not contain valid UTF-8"));
  }
  auto record = decode_capabilities_text(*text);
  if (!record.has_value()) return fail("Failed to parse project-capabilities.json: " + record.error().display());
  return std::optional<ProjectCapabilitiesRecord>(std::move(*record));
}

Result<void, std::string> write_capability_file(const std::string& project_path,
                                                const ProjectCapabilitiesRecord& record) {
  QZ_TRY(auto folder, open_claude_folder(project_path));
  const std::string text = pretty_capabilities_text(record);
  auto written = fs::write_file_atomically_at(folder.get(), kFileName, text, fs::user_file_mode(), std::nullopt,
                                              "project_capabilities_write.temporary_filled");
  if (!written.has_value()) {
    // The step's text decides the message, so it has to match the wording the atomic writer uses
    // for its rename; any other step counts as a write failure.
    const bool renaming = written.error().step == "cannot rename";
    return fail(std::string(renaming ? "Failed to rename temp file: " : "Failed to write temp file: ") +
                written.error().io.display());
  }
  QZ_LOG_INFO(kCapabilitiesLogTarget, "Wrote project-capabilities.json: project={}, capabilities={}, probedAt={}",
              project_path, record.capabilities.size(), record.probed_at);
  return {};
}

boost::asio::awaitable<Result<void, std::string>> store_project_capabilities(storage::Database& database,
                                                                             std::string project_path,
                                                                             ProjectCapabilitiesRecord record) {
  // A copy, because project_path is needed again for the write after this list is moved away.
  std::vector<std::string> repositories{project_path};
  QZ_CO_TRY(auto guard,
            co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories)));
  // The references stay valid on the pool thread: both parameters live in the coroutine's frame,
  // which is suspended until the job ends.
  auto job = [&project_path, &record] { return write_capability_file(project_path, record); };
  auto written = co_await rt::run_blocking(std::move(job));
  // Lets the guard go as soon as the write is over and before the outcome is examined, so failure
  // and success release it alike.
  guard.reset();
  // Two results are nested here: the outer one tells whether the job ran on the pool, the inner
  // one is the write's own outcome.
  if (!written.has_value()) co_return fail(written.error().display());
  co_return std::move(*written);
}

}  // namespace qz::project_capabilities

/*
 * Puts a fixed section into a project's CLAUDE.md and tells the caller whether it was added or was
 * already there. The coroutine first waits for the mutation guard on the project, then hands the
 * file work to the blocking pool and keeps the guard in its frame until that work has ended.
 * Failures of the guard, the pool and the file work all come back as plain text.
 */
#include "documentation/spec_writer/verification_workflow.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/spec_writer_texts.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/fs/read_file.hpp"
#include "storage/database.hpp"

namespace qz::documentation {
namespace {

Result<std::string, std::string> write_workflow(const std::string& project_path) {
  // A project folder that is not there fails as the write would.
  auto root = resolved_project_root(project_path);
  if (!root.has_value()) return fail("Failed to write CLAUDE.md: " + root.error());
  const std::filesystem::path file = std::filesystem::path(project_path) / "CLAUDE.md";
  std::error_code error;
  std::string updated;
  if (std::filesystem::exists(file, error)) {
    auto text = fs::read_file(file);
    if (!text.has_value()) return fail("Failed to read CLAUDE.md: " + text.error().display());
    // Tested before the search and the rewrite, so a file in another encoding is left as it was.
    if (!is_valid_utf8(*text)) return fail("Failed to read CLAUDE.md: stream did not contain valid UTF-8");
    if (text->find(kVerificationWorkflowMarker) != std::string::npos) return std::string("already_exists");
    // An empty file leaves `updated` empty and gets the title line below, as a missing one does.
    // "Notes\n\n" becomes "Notes", one line break and the section.
    if (!text->empty())
      updated = std::string(trim_white_space_end(*text)) + "\n" + std::string(kVerificationWorkflowSection);
  }
  if (updated.empty()) updated = "# CLAUDE.md\n" + std::string(kVerificationWorkflowSection);
  auto written = replace_project_file(*root, file, updated);
  if (!written.has_value()) return fail("Failed to write CLAUDE.md: " + written.error());
  QZ_LOG_INFO(kSpecWriterLogTarget, "Added RoraRazivo Verification Workflow to CLAUDE.md at {}", file.string());
  return std::string("added");
}

}  // namespace

boost::asio::awaitable<Result<std::string, std::string>> add_verification_workflow_to_claude_md(
    storage::Database& database, std::string project_path) {
  std::vector<std::string> repositories(1, project_path);
  auto guard = co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories));
  if (!guard.has_value()) co_return fail(std::move(guard.error()));
  // The lambda borrows `project_path` from this frame, so the work has to be awaited here before
  // the coroutine returns.
  auto done = co_await rt::run_blocking([&] { return write_workflow(project_path); });
  // `done` has two layers: the outer one fails when the pool could not run the work, the inner one
  // is write_workflow's own result.
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace qz::documentation

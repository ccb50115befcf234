/*
 * Checks a project folder, analyses it and writes the rendered result to a new file in it.
 * Generation goes from the folder check to a look at the target name, then analysis, rendering,
 * exclusive creation and writing. The early look spares the analysis when the name is taken; the
 * exclusive open is what settles it.
 */
#include "scaffold/claude_md_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/fs/unique_fd.hpp"
#include "scaffold/claude_md_renderer.hpp"
#include "scaffold/project_analysis.hpp"

namespace qz::scaffold {
namespace claude_md_file_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::claude_md";
constexpr std::string_view kAlreadyExists = "CLAUDE.md already exists — refusing to overwrite";

std::string write_failure(int error_number) {
  return "Failed to write CLAUDE.md: " + IoError::from_errno(error_number).display();
}

// One `write` may take only part of the bytes, so the view shrinks by what was written until it is
// empty. A call interrupted by a signal is repeated with the same bytes.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(write_failure(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace claude_md_file_detail

Result<void, std::string> require_project_folder(const std::string& project_path) {
  struct stat info {};
  // `stat` follows links, so a link to a folder passes.
  if (::stat(project_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("Project path does not exist: " + project_path);
  }
  return {};
}

Result<ProjectAnalysis, std::string> analyze_project_folder(const std::string& project_path) {
  QZ_TRY_VOID(require_project_folder(project_path));
  QZ_LOG_INFO(claude_md_file_detail::kLogTarget, "Analyzing project at: {}", project_path);
  return analyze_project(project_path);
}

Result<std::string, std::string> generate_claude_md(const std::string& project_path) {
  using namespace claude_md_file_detail;
  QZ_TRY_VOID(require_project_folder(project_path));
  const std::filesystem::path target = std::filesystem::path(project_path) / "CLAUDE.md";
  struct stat present {};
  // `lstat` looks at the name itself, so even a link whose target is gone counts as present.
  if (::lstat(target.c_str(), &present) == 0) return fail(std::string(kAlreadyExists));
  QZ_LOG_INFO(kLogTarget, "Generating CLAUDE.md for: {}", project_path);
  const std::string text = render_claude_md(analyze_project(project_path));
  // Exclusive and without following a link: a file or link that appeared
  // since the check above is refused, not written through.
  fs::UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return fail(errno == EEXIST ? std::string(kAlreadyExists) : write_failure(errno));
  QZ_TRY_VOID(write_all(file.get(), text));
  // `release` gives up ownership first, so the descriptor is not closed a second time by its
  // holder. Closing by hand lets an error reported only at close fail the call.
  if (::close(file.release()) != 0) return fail(write_failure(errno));
  return text;
}

}  // namespace qz::scaffold

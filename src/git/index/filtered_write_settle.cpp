/*
 * Waits until the clock has left the second of the index's last write, then lets git refresh the
 * index. It returns without waiting when no clean filter is configured or the index cannot be
 * found. Callers learn nothing of a failure; a failed refresh is only logged.
 */
#include "git/index/filtered_write_settle.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/log/log.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/repository_programs.hpp"

namespace qz::git {

void settle_index_after_filtered_write(const std::filesystem::path& folder) {
  constexpr const char* kLogTarget = "quillarbor_lib::git::index";
  auto programs = read_repository_config_programs(folder);
  if (!programs.has_value() || programs->clean_filters.empty()) return;
  const GitTextOutput located = run_git_text(folder, {"rev-parse", "--git-path", "index"});
  if (!located.success || located.stdout_text.empty()) return;
  std::filesystem::path index(located.stdout_text);
  // git prints this path relative to the folder it ran in, not to this process's working
  // directory.
  if (index.is_relative()) index = folder / index;
  struct stat info{};
  if (::stat(index.c_str(), &info) != 0) return;
  // git may compare whole seconds; a little past the next one, as the file
  // system's clock runs a tick behind the system's.
  const std::chrono::system_clock::time_point written{std::chrono::seconds(info.st_mtim.tv_sec)};
  // An index written at 10.7 s counts as 10 s, so the thread wakes at 11.02 s. If that moment has
  // passed, it does not wait.
  std::this_thread::sleep_until(written + std::chrono::milliseconds(1020));
  const auto refreshed = run_git_checkout_files(folder, {"update-index", "-q", "--refresh"}, kGitLongLimit);
  if (!refreshed.success) {
    QZ_LOG_DEBUG(kLogTarget, "[git] the index of {} was not refreshed after a filtered write: {}", folder.string(),
                 refreshed.stderr_text);
  }
}

}  // namespace qz::git

/*
 * Finds the env files that git ignores in a checkout and provides them to a workspace.
 * read_ignored_listing runs git once, and ignored_env_files_of filters that output without running
 * it again, giving the relative paths that provision_env_file joins to both the project and the
 * workspace. Provisioning prefers a symlink, so that both sides see the same file, and falls back
 * to a copy. An entry already in the workspace is left alone.
 */
#include "worktree/share/env_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/copy_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::worktree {
namespace env_files_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";

// Only the part after the last slash or backslash is judged: "apps/web/.env" is tested as ".env".
bool names_env_file(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return is_env_file_name(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Result<EnvFileOutcome, IoError> copy_into(const std::filesystem::path& source, const std::filesystem::path& destination) {
  struct stat info {};
  // The copy keeps the permission bits of the source without setuid, setgid or sticky. If the
  // source cannot be examined, only the owner gets access.
  const mode_t mode = ::stat(source.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0600;
  if (auto copied = fs::copy_file_atomically(source, destination, mode); !copied) return fail(copied.error().io);
  return EnvFileOutcome::kCopied;
}

}  // namespace env_files_detail

std::string_view env_outcome_name(EnvFileOutcome outcome) {
  switch (outcome) {
    case EnvFileOutcome::kLinked: return "Linked";
    case EnvFileOutcome::kCopied: return "Copied";
    case EnvFileOutcome::kAlreadyPresent: return "AlreadyPresent";
    case EnvFileOutcome::kFailed: return "Failed";
  }
  return "Unknown";
}

IgnoredListing read_ignored_listing(const std::filesystem::path& checkout) {
  auto output =
      git::run_git_checked(checkout, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory"});
  // The output stays unset, which ignored_env_files_of treats as no files, so a git failure looks
  // the same as nothing ignored.
  if (!output) return {};
  return IgnoredListing{std::move(*output)};
}

std::vector<std::string> list_ignored_env_files(const std::filesystem::path& checkout) {
  return ignored_env_files_of(read_ignored_listing(checkout));
}

std::vector<std::string> ignored_env_files_of(const IgnoredListing& listing) {
  // One invalid byte sequence drops the whole listing, not just the line that holds it.
  if (!listing.output || !is_valid_utf8(*listing.output)) return {};
  std::vector<std::string> files;
  std::string_view rest = *listing.output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.back() == '/') continue;  // a wholly ignored folder
    if (env_files_detail::names_env_file(line)) files.emplace_back(line);
  }
  // Sorting before the cut makes the files kept under the limit depend on their names, not on the
  // order in which git lists them.
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxSharedEnvFiles) files.resize(kMaxSharedEnvFiles);
  return files;
}

Result<EnvFileOutcome, IoError> link_or_copy_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination) {
  if (::symlink(source.c_str(), destination.c_str()) != 0) return env_files_detail::copy_into(source, destination);
  // Opening through the link shows whether the file can really be read there. O_NONBLOCK keeps the
  // open from waiting if the path leads to a FIFO.
  const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return EnvFileOutcome::kLinked;
  }
  // The unusable link has to go before the copy; if it cannot be removed, the error is returned
  // and no copy is tried.
  if (::unlink(destination.c_str()) != 0) return fail(IoError::from_errno(errno));
  return env_files_detail::copy_into(source, destination);
}

EnvFileOutcome provision_env_file(const std::filesystem::path& project, const std::filesystem::path& workspace,
                                  std::string_view relative) {
  using env_files_detail::kLogTarget;
  const auto source = project / relative;
  const auto destination = workspace / relative;
  struct stat info {};
  // lstat also finds a dangling symlink, so even a broken entry in the workspace is kept and not
  // replaced.
  if (::lstat(destination.c_str(), &info) == 0) return EnvFileOutcome::kAlreadyPresent;
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return EnvFileOutcome::kFailed;
  // Folders of the checkout as git would make them; the env file keeps its
  // own mode (or is a link to the project's).
  if (auto made = fs::create_user_dirs(destination.parent_path()); !made) {
    QZ_LOG_WARN(kLogTarget, "[worktree-env] could not provision {} into {}: {}", relative, workspace.string(),
                made.error().io.display());
    return EnvFileOutcome::kFailed;
  }
  auto outcome = link_or_copy_file(source, destination);
  if (!outcome) {
    QZ_LOG_WARN(kLogTarget, "[worktree-env] could not provision {} into {}: {}", relative, workspace.string(),
                outcome.error().display());
    return EnvFileOutcome::kFailed;
  }
  // A copy is a different file from its source, so the identity check below makes sense only for a
  // link.
  if (*outcome != EnvFileOutcome::kLinked) return *outcome;
  // A link can open and still lead to another file, for example when a relative source is resolved
  // from the link's own folder. Only a proven match counts; otherwise the link is removed.
  if (auto same = is_same_file(source, destination); same && *same) return EnvFileOutcome::kLinked;
  (void)::unlink(destination.c_str());
  QZ_LOG_WARN(kLogTarget, "[worktree-env] link at {} could not be traversed; skipped", destination.string());
  return EnvFileOutcome::kFailed;
}

}  // namespace qz::worktree

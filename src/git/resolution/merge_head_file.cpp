/*
 * Takes away git's MERGE_HEAD entry once a merge is committed and can write it back if that commit
 * is undone. Clearing finds the entry twice, through git and through the checkout's own git
 * folder, and unlinks it after its type, place and content have been proved. The path it returns
 * is what a later restore needs, so the caller keeps it until the merge is known to be complete.
 */
#include "git/resolution/merge_head_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/text_debug.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "git/guards/write_guards.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {

Result<std::filesystem::path, GitOpError> clear_completed_merge_head(const std::filesystem::path& folder,
                                                                     const std::string& expected_base) {
  auto located = run_git_text(folder, {"rev-parse", "--path-format=absolute", "--git-path", "MERGE_HEAD"});
  if (!located.success || located.stdout_text.empty()) {
    return fail(unknown_git_failure("Git could not locate the active merge metadata.", located.stderr_text));
  }
  // git's absolute form resolves a link at the name too: a MERGE_HEAD
  // replaced by one is named there as the link's target. Only the git
  // folder's own entry is inspected, read and removed.
  auto own = locate_checkout_git_file(folder, "MERGE_HEAD");
  if (!own.has_value()) {
    return fail(unknown_git_failure("Git could not locate the active merge metadata.", std::move(own).error()));
  }
  const std::filesystem::path& path = *own;
  struct stat info {};
  // lstat describes the entry itself, so a link is seen as a link and fails the regular-file test
  // below.
  if (::lstat(path.c_str(), &info) != 0) {
    return fail(unknown_git_failure("Git could not inspect the active merge metadata.",
                                    fmt::format("{}: {}", path.string(), std::strerror(errno))));
  }
  // The path comparison also refuses when git resolves the name to another file than the one about
  // to be unlinked.
  if (!S_ISREG(info.st_mode) || path != std::filesystem::path(located.stdout_text)) {
    return fail(unknown_git_failure("The active merge metadata is not a normal Git file.", path.string()));
  }
  // The entry could be replaced after the lstat, so the read refuses links again, and it is
  // bounded because a real record is short.
  auto content = fs::read_file(path, {.no_follow = true, .max_bytes = 4096});
  if (!content.has_value()) {
    return fail(unknown_git_failure("Git could not read the active merge metadata.", content.error().display()));
  }
  if (!is_valid_utf8(*content)) {
    return fail(unknown_git_failure("Git could not read the active merge metadata.", "stream did not contain valid UTF-8"));
  }
  std::vector<std::string> lines;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Blank lines are dropped and the rest trimmed, so an id followed by a newline gives a list of
    // one.
    if (const auto line = trim_white_space(rest.substr(0, end)); !line.empty()) lines.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // The whole list must match: an empty file, another id, or a merge of several heads (one line
  // each) is refused and left in place.
  if (lines != std::vector<std::string>{expected_base}) {
    return fail(build_git_failure(GitOpErrorKind::kBranchMismatch, "The active merge changed before it could be finalized.",
                                  fmt::format("expected MERGE_HEAD {}, found {}", expected_base, debug_list(lines))));
  }
  if (::unlink(path.c_str()) != 0) {
    return fail(unknown_git_failure("Git could not clear the completed merge metadata.", std::strerror(errno)));
  }
  return path;
}

Result<void, std::string> restore_merge_head_file(const std::filesystem::path& path, const std::string& commit) {
  // O_CREAT because the entry was unlinked; O_TRUNC so that no older, longer content survives
  // behind the id.
  auto out = fs::open_no_follow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!out.has_value()) return fail(fmt::format("couldn't recreate {}: {}", path.string(), out.error().display()));
  auto written = write_all(out->get(), commit + "\n");
  if (!written.has_value()) return fail(fmt::format("couldn't restore {}: {}", path.string(), written.error().display()));
  // A write can succeed in memory and fail on its way to the disk; fsync brings that failure back
  // to the caller.
  if (::fsync(out->get()) != 0) return fail(fmt::format("couldn't restore {}: {}", path.string(), std::strerror(errno)));
  return {};
}

}  // namespace qz::git

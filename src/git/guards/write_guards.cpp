/*
 * Turns the conditions of a git write into either plain success or a GitOpError with a kind, a
 * message for the user and a raw detail. Some guards ask git, validate_change_path looks only at
 * text, and the proof and entry checks compare against a change list the caller has already
 * captured. None of them changes the work tree. finish_git_change reads HEAD afresh, so it belongs
 * after the command's own git work.
 */
#include "git/guards/write_guards.hpp"

#include <algorithm>
#include <string_view>

#include "core/utf8.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace write_guards_detail {

bool is_git_folder_name(std::string_view part) {
  constexpr std::string_view kGitFolder = ".git";
  return part.size() == kGitFolder.size() &&
         std::ranges::equal(part, kGitFolder, [](char a, char b) {
           // Folds ASCII letters only, so the result does not depend on the locale.
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         });
}

}  // namespace write_guards_detail

GitOpError build_git_failure(GitOpErrorKind kind, std::string message, std::string raw,
                             std::vector<std::string> files) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw), .files = std::move(files)};
}

GitOpError build_git_failure(GitOpErrorKind kind, std::string message, std::string raw) {
  // The explicit empty list selects the four-argument overload; with three arguments this function
  // would call itself.
  return build_git_failure(kind, std::move(message), std::move(raw), {});
}

GitOpError unknown_git_failure(std::string message, std::string raw) {
  return build_git_failure(GitOpErrorKind::kUnknown, std::move(message), std::move(raw), {});
}

Result<RepositoryReservation, GitOpError> reserve_repository(const std::filesystem::path& folder) {
  auto lock = lock_worktree_lifecycle(folder);
  if (!lock.has_value()) {
    return fail(unknown_git_failure("Couldn't safely reserve this repository for the Git change.",
                                    std::move(lock).error()));
  }
  // Moves the held lock out to the caller, so it is not released in between.
  return std::move(*lock);
}

Result<void, GitOpError> require_work_tree(const std::filesystem::path& folder) {
  // When git fails there is no text to equal "true", so that is refused just like the "false" git
  // prints in a bare repository.
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) == "true") return {};
  return fail(build_git_failure(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
}

Result<void, GitOpError> validate_change_path(const std::string& path) {
  using namespace write_guards_detail;
  if (path.empty() || path.find('\0') != std::string::npos) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected file path is invalid.",
                                  "empty path or NUL byte"));
  }
  // Repeated and trailing separators make empty parts, which name nothing;
  // a leading one makes the path absolute.
  std::vector<std::string_view> parts;
  // "src//a/" splits into "src", "", "a" and "", and "/etc" into "" and "etc". The part is stored
  // before the loop can end, so parts is never empty and front() below is valid.
  for (std::string_view rest = path;;) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const bool absolute = parts.front().empty();
  // Whole parts are compared, so a name such as "a..b" passes while "a/../b" does not.
  const bool plain = std::ranges::none_of(parts, [](std::string_view part) { return part == "." || part == ".."; });
  if (absolute || !plain) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected file is outside this repository.", path));
  }
  // ".Git/config" is refused, while ".gitignore" passes because its first part has another length.
  if (is_valid_utf8(parts.front()) && is_git_folder_name(parts.front())) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "Git's internal files cannot be changed here.", path));
  }
  return {};
}

Result<void, GitOpError> ensure_proof_matches(const GitStateProof& expected, const GitStateProof& current) {
  if (proof_matches(expected, current)) return {};
  return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                "The working tree changed after it was reviewed. Refresh Git and try again."));
}

Result<void, GitOpError> refuse_undecodable_selection(const std::vector<GitChangeEntry>& files,
                                                      const std::string& path) {
  const auto shown_as_path = [&](const GitChangeEntry& entry) {
    // Entries with valid names are skipped here; find_change_entry matches those by their bytes.
    return !is_valid_utf8(entry.path) && to_valid_utf8(entry.path) == path;
  };
  if (std::ranges::none_of(files, shown_as_path)) return {};
  return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                "This file's name is not valid UTF-8 text, so it can't be diffed, staged or discarded "
                                "here. Rename the file, or use Git directly.",
                                "the selected path stands for a file name that is not valid UTF-8", {path}));
}

Result<GitChangeEntry, GitOpError> find_change_entry(const std::vector<GitChangeEntry>& files, const std::string& path) {
  // Runs before the search, so the path is refused even if another entry has exactly this text as
  // its valid name: the selection could mean either file.
  QZ_TRY_VOID(refuse_undecodable_selection(files, path));
  auto entry = std::ranges::find(files, path, &GitChangeEntry::path);
  // Returns a copy, which stays usable after the list is gone.
  if (entry != files.end()) return *entry;
  return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                "That file is no longer part of the reviewed changes. Refresh Git and try again.", "",
                                {path}));
}

GitOpResult finish_git_change(const std::filesystem::path& folder, std::string message) {
  GitOpResult result{.message = std::move(message)};
  // With --verify git fails when HEAD names no commit yet, which leaves new_sha unset.
  result.new_sha = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  // A branch without commits still has a name here, so branch can be set while new_sha is not. On
  // a detached HEAD it is the other way round, and -q keeps git from reporting that as an error.
  result.branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  return result;
}

}  // namespace qz::git

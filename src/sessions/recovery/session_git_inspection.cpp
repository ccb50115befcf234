/*
 * Reads a checkout's git state from two sources: git commands for the branch, the dirty count and
 * the distance to upstream, and marker files in the git directory for locks and unfinished
 * operations. The folder check comes first because both sources need an existing checkout. After
 * that the steps are independent: a failed command leaves its own fields unset, and an unresolved
 * git directory skips the marker checks alone.
 */
#include "sessions/recovery/session_git_inspection.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::sessions {

namespace session_git_inspection_detail {

// Existence as a metadata query answers it: a dangling link counts.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// An unsigned 32-bit decimal number, a leading plus sign allowed.
std::optional<std::uint32_t> parse_count(std::string_view word) {
  // std::from_chars does not accept a plus sign, so one is removed first; "+7" gives 7, while
  // "++7" fails.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = word.data() + word.size();
  auto [next, error] = std::from_chars(word.data(), end, value);
  // Rejects trailing text and overflow: "12x" stops before the end, and 4294967296 does not fit in
  // 32 bits.
  if (error != std::errc() || next != end) return std::nullopt;
  return value;
}

std::uint32_t count_non_blank_lines(std::string_view text) {
  std::uint32_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (!is_blank(line)) ++count;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

}  // namespace session_git_inspection_detail

std::optional<std::filesystem::path> resolve_checkout_git_dir(const std::filesystem::path& checkout) {
  const auto dot_git = checkout / ".git";
  std::error_code error;
  if (std::filesystem::is_directory(dot_git, error)) return dot_git;
  // git writes relative links relative to the checkout, never to our own
  // working folder. White space around the pointer's path is its only text
  // beside "gitdir:", so a path that is UTF-8 means a file that is.
  auto pointer = git::read_dot_git_pointer(checkout, git::GitdirSpelling::kLenient);
  if (!pointer || !is_valid_utf8(pointer->named.native())) return std::nullopt;
  return std::move(pointer->git_dir);
}

sessions::SessionDiagnosticsGit inspect_session_git(const std::optional<std::string>& checkout,
                                                   std::vector<std::string>& warnings) {
  namespace detail = session_git_inspection_detail;
  sessions::SessionDiagnosticsGit git;
  if (!checkout || checkout->empty()) return git;
  git.inspected_path = *checkout;
  const std::filesystem::path folder(*checkout);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    warnings.emplace_back("The session's checkout directory no longer exists on disk.");
    return git;
  }
  const auto git_dir = resolve_checkout_git_dir(folder);

  if (auto head = git::run_git_raw(folder, {"rev-parse", "--abbrev-ref", "HEAD"})) {
    const std::string_view branch = trim_white_space(*head);
    if (!branch.empty()) git.branch = std::string(branch);
  }
  // A clean checkout gives 0, whereas a failed command leaves the count unset.
  if (auto status = git::run_git_raw(folder, {"status", "--porcelain"})) {
    git.dirty_files = detail::count_non_blank_lines(*status);
  }
  // The left side counts commits found only on HEAD and the right side those only on the upstream,
  // so "3 1" means 3 ahead and 1 behind. Without an upstream git fails and both stay unset.
  if (auto counts = git::run_git_raw(folder, {"rev-list", "--left-right", "--count", "HEAD...@{u}"})) {
    const auto words = split_white_space(*counts);
    if (words.size() >= 2) {
      auto ahead = detail::parse_count(words[0]);
      auto behind = detail::parse_count(words[1]);
      if (ahead && behind) {
        git.ahead = ahead;
        git.behind = behind;
      }
    }
  }
  if (git_dir) {
    git.has_index_lock = detail::entry_exists(*git_dir / "index.lock");
    git.has_merge_head = detail::entry_exists(*git_dir / "MERGE_HEAD");
    // Git keeps a rebase in one of two folders depending on its backend, so both are tested.
    git.has_rebase_in_progress =
        detail::entry_exists(*git_dir / "rebase-merge") || detail::entry_exists(*git_dir / "rebase-apply");
  }
  return git;
}

}  // namespace qz::sessions

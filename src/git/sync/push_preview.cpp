/*
 * Gathers what the interface shows about the current branch and its remote, one git query at a
 * time, and turns each query that fails into an absent or zero field. read_push_preview asks for
 * the branch's own remote first and falls back on resolve_default_remote, whose error it drops.
 * settle_derived_flags gets nothing but the preview, so it has to run after the remote, the
 * upstream and the counts are filled in.
 */
#include "git/sync/push_preview.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace push_preview_detail {

// Takes one optional plus sign and then digits up to the very end: "12" and "+12" give 12, while
// "12x", "-1", an empty word and 4294967296, one past the 32-bit range, give 0.
std::uint32_t parse_count_or_zero(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint32_t value = 0;
  const auto* end = word.data() + word.size();
  auto [last, error] = std::from_chars(word.data(), end, value);
  if (word.empty() || error != std::errc() || last != end) return 0;
  return value;
}

std::optional<std::uint64_t> modified_unix_ms(const std::filesystem::path& file) {
  // Git writes FETCH_HEAD through a link there, so the link's target holds
  // the time of the last fetch.
  struct stat info {};
  // A time before 1970 is refused, because the cast to unsigned would turn it into a huge number.
  if (::stat(file.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  // Keeps the multiplication from wrapping. As an example, 5 s and 250,000,000 ns become 5250 ms.
  if (seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  return seconds * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace push_preview_detail

std::vector<std::string> list_remote_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  auto listed = git_stdout_trimmed(folder, {"remote"});
  if (!listed) return names;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = trim_white_space(rest.substr(0, end));
    // Moves on before the empty test, so a blank line cannot stall the loop; line still points
    // into listed and stays valid.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

std::optional<std::string> read_branch_remote(const std::filesystem::path& folder, const std::string& branch) {
  auto remote = git_stdout_trimmed(folder, {"config", "--get", "branch." + branch + ".remote"});
  if (!remote || *remote == ".") return std::nullopt;
  return remote;
}

Result<std::string, GitOpError> resolve_default_remote(const std::filesystem::path& folder) {
  const auto remotes = list_remote_names(folder);
  if (remotes.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kNoRemote, "No Git remote is configured for this repository."));
  }
  if (auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"})) {
    // The configured remote counts only when it is listed. A leftover from a removed remote, or a
    // URL in place of a name, falls through to the general rule.
    if (auto remote = read_branch_remote(folder, *branch); remote && std::ranges::find(remotes, *remote) != remotes.end()) {
      return *remote;
    }
  }
  if (std::ranges::find(remotes, "origin") != remotes.end()) return std::string("origin");
  if (remotes.size() == 1) return remotes.front();
  return fail(build_git_failure(GitOpErrorKind::kNoUpstream,
                                "This repository has multiple remotes. Set an upstream for the current branch before "
                                "fetching."));
}

PushPreview read_push_preview(const std::filesystem::path& folder) {
  using namespace push_preview_detail;
  PushPreview preview;
  preview.remote_exists = !list_remote_names(folder).empty();
  preview.current_branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  preview.upstream_name = git_stdout_trimmed(folder, {"rev-parse", "--abbrev-ref", "@{upstream}"});
  preview.has_upstream = preview.upstream_name.has_value();
  if (preview.current_branch) preview.remote_name = read_branch_remote(folder, *preview.current_branch);
  // Reached on a detached HEAD or when the branch names no usable remote. Several remotes without
  // an origin leave the field absent.
  if (!preview.remote_name) {
    if (auto remote = resolve_default_remote(folder); remote.has_value()) preview.remote_name = *remote;
  }
  if (preview.has_upstream) {
    // "2\t5" means two commits only on HEAD, so ahead is 2, and five only on the upstream, so
    // behind is 5. The upstream side is the local tracking ref, so the counts are as old as its
    // last update.
    if (auto counts = git_stdout_trimmed(folder, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"})) {
      std::string_view rest = *counts;
      const auto blank = rest.find_first_of(" \t");
      preview.ahead = parse_count_or_zero(rest.substr(0, blank));
      if (blank != std::string_view::npos) preview.behind = parse_count_or_zero(trim_white_space(rest.substr(blank)));
    }
  }
  settle_derived_flags(preview);
  if (auto fetch_head = git_stdout_trimmed(folder, {"rev-parse", "--git-path", "FETCH_HEAD"})) {
    std::filesystem::path file(*fetch_head);
    // Git answers relative to the folder it ran in, while stat would start from this process's own
    // directory.
    if (file.is_relative()) file = folder / file;
    preview.last_fetch_at = modified_unix_ms(file);
  }
  return preview;
}

}  // namespace qz::git

/*
 * Searches a checkout for symbolic links that nobody vouches for. The walk lists one directory at
 * a time, recurses into real folders and hands a symbolic link to check_link, which accepts it
 * when it is a shared link of the session workspace or when git's index records a link at that
 * path. Other entries are passed over without a check. The first refusal or read error ends the
 * whole walk and travels up through the recursion unchanged.
 */
#include "worktree/removal/checkout_link_walk.hpp"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_runner.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::worktree {

namespace checkout_link_walk_detail {

// Both paths are resolved through their links first, so two spellings of one folder are equal. A
// path that cannot be resolved equals nothing, not even itself.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = std::filesystem::canonical(a, ec_a);
  const auto cb = std::filesystem::canonical(b, ec_b);
  return !ec_a && !ec_b && ca == cb;
}

// "120000 <id> <stage>\t<path>" records of `git ls-files --stage -z`.
bool listing_has_tracked_link(std::string_view output, std::string_view relative) {
  // The mode and the whole path must both match. For relative "lib/cfg", the record "120000 <id>
  // 0\tlib/cfg" answers true; a "100644" record at that path does not, so a tracked file that was
  // replaced by a link stays unaccepted, and neither does "lib/cfg/a", which git also lists when
  // the path is a folder in its index.
  for (const std::string_view record : git::split_nul_fields(output)) {
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos || tab < 7 || !record.starts_with("120000 ")) continue;
    if (record.substr(tab + 1) == relative) return true;
  }
  return false;
}

Result<bool, std::string> is_tracked_link(const std::filesystem::path& checkout, const std::string& relative) {
  // Literal pathspecs make a name holding "*" or "[" match itself alone instead of acting as a
  // pattern.
  auto run = git::run_contained_git(
      {.folder = checkout, .args = {"--literal-pathspecs", "ls-files", "--stage", "-z", "--", relative}},
      git::kGitReadLimit);
  if (!run) return fail(fmt::format("Could not inspect tracked link {}: {}", relative, run.error().display()));
  if (run->exit_code != 0) {
    return fail(fmt::format("Could not inspect tracked link {}: {}", relative,
                            std::string(trim_white_space(to_valid_utf8(run->err)))));
  }
  return listing_has_tracked_link(run->out, relative);
}

Result<void, std::string> check_link(const std::filesystem::path& project, const std::filesystem::path& checkout,
                                     const std::filesystem::path& session_workspace,
                                     const std::filesystem::path& entry) {
  const auto relative = entry.lexically_relative(checkout);
  // The comparison is on the text of the paths and resolves no link: entry "/w/b" under checkout
  // "/w/a" gives "../b" and is refused.
  if (relative.empty() || *relative.begin() == "..") {
    return fail(fmt::format("Checkout entry escaped its root: {}", entry.string()));
  }
  const bool shared = is_shared_node_modules_link(project, session_workspace, entry) ||
                      is_shared_env_file(project, session_workspace, entry);
  if (!is_valid_utf8(checkout.native())) return fail(fmt::format("Checkout path is not valid text: {}", to_valid_utf8(checkout.native())));
  if (!is_valid_utf8(relative.native())) {
    return fail(fmt::format("Cleanup cannot safely encode checkout path {}.", to_valid_utf8(relative.native())));
  }
  // Git is asked for a shared link too, so a git run that fails refuses the link whichever kind it
  // is. The UTF-8 checks come first because the path becomes a git argument.
  QZ_TRY(bool tracked, is_tracked_link(checkout, relative.generic_string()));
  if (!shared && !tracked) {
    return fail(fmt::format("Checkout contains an unowned symbolic link or reparse point: {}", relative.string()));
  }
  return {};
}

}  // namespace checkout_link_walk_detail

bool is_shared_node_modules_link(const std::filesystem::path& project, const std::filesystem::path& session_workspace,
                                 const std::filesystem::path& entry) {
  if (entry.filename() != "node_modules") return false;
  // The parent is compared, not the entry, because resolving the entry would follow the link
  // itself. A node_modules in a deeper folder fails here.
  if (!checkout_link_walk_detail::same_directory(entry.parent_path(), session_workspace)) return false;
  auto same = is_same_file(project / "node_modules", session_workspace / "node_modules");
  return same.has_value() && *same;
}

Result<void, std::string> walk_checkout_for_unowned_links(const std::filesystem::path& project,
                                                          const std::filesystem::path& checkout,
                                                          const std::filesystem::path& session_workspace,
                                                          const std::filesystem::path& directory) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return fail(fmt::format("Could not inspect checkout directory {}: {}", directory.string(), ec.message()));
  // An increment that fails sets the iterator to the end, so the loop stops quietly and the error
  // is picked up from ec after it.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The listing's own entry type answers without a stat of each file; a
    // file system that leaves it unknown is asked with lstat.
    std::error_code type_error;
    const bool link = it->is_symlink(type_error);
    // is_directory follows links, so the link question has to be settled first; otherwise a link
    // to a folder would be entered.
    const bool folder = !type_error && !link && it->is_directory(type_error);
    if (type_error) {
      return fail(fmt::format("Could not inspect checkout entry {}: {}", it->path().string(),
                              IoError::from_errno(type_error.value()).display()));
    }
    if (link) {
      QZ_TRY_VOID(checkout_link_walk_detail::check_link(project, checkout, session_workspace, it->path()));
    } else if (folder) {
      QZ_TRY_VOID(walk_checkout_for_unowned_links(project, checkout, session_workspace, it->path()));
    }
  }
  if (ec) return fail(fmt::format("Could not inspect an entry under {}: {}", directory.string(), ec.message()));
  return {};
}

}  // namespace qz::worktree

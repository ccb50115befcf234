/*
 * Decides whether a checkout may be deleted by accounting for its ignored content. The public
 * variants end in inspect_checkout_for_cleanup_listed and differ in who runs git's listing and
 * what runs beside it. The checks go in a fixed order: work tree, session workspace, unowned
 * links, then the listing, whose records are each skipped as shared links, collected as build
 * output or refused. Collected entries are finally checked for tracked files, and the first
 * failure ends the inspection.
 */
#include "worktree/removal/cleanup_inspection.hpp"

#include <fmt/format.h>

#include <future>
#include <string_view>

#include "core/runtime/run_beside.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/create/checkout_containment.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/removal/checkout_link_walk.hpp"
#include "worktree/share/env_files.hpp"

namespace qz::worktree {

namespace cleanup_inspection_detail {

std::string trimmed_error(const std::string& bytes) { return std::string(trim_white_space(to_valid_utf8(bytes))); }

// The relative path of one ignored record, or its refusal.
Result<std::filesystem::path, std::string> safe_relative_path(std::string_view record) {
  if (!is_valid_utf8(record)) return fail(std::string("Ignored checkout content contains a non-UTF-8 path."));
  // Git ends a folder's record with a slash, and a path made from "web/dist/" has an empty last
  // component that the loop below would refuse. Cut to "web/dist" it passes, while "a/../b" is
  // still refused.
  std::string_view rest = record;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::filesystem::path relative{std::string(rest)};
  // An absolute path has to be refused because joining it to the checkout would drop the checkout
  // and name a place outside it.
  bool safe = !rest.empty() && relative.is_relative();
  for (const auto& component : relative) {
    if (component.empty() || component == "." || component == "..") safe = false;
  }
  if (!safe) return fail(fmt::format("Ignored checkout path is unsafe: {}", record));
  return relative;
}

// An ignore rule does not untrack files already in the index. With "dist" ignored but
// "dist/keep.js" added by force, ls-files prints that file, and output of any kind refuses the
// folder. A git run that exits with an error is refused with the same text.
Result<void, std::string> check_artifact_untracked(const std::filesystem::path& checkout,
                                                   const std::filesystem::path& relative) {
  const std::string text = relative.generic_string();
  if (!is_valid_utf8(text)) return fail(fmt::format("Artifact path is not valid text: {}", to_valid_utf8(text)));
  std::error_code ec;
  if (!std::filesystem::is_directory(checkout / relative, ec)) return {};
  auto run = git::run_contained_git({.folder = checkout, .args = {"--literal-pathspecs", "ls-files", "-z", "--", text}},
                                    git::kGitReadLimit);
  if (!run) return fail(fmt::format("Could not verify artifact directory {}: {}", text, run.error().display()));
  if (run->exit_code != 0 || !run->out.empty()) {
    return fail(fmt::format("Regenerable artifact directory contains tracked content: {}", text));
  }
  return {};
}

// Whether an ignored folder holds nothing but the project's env files linked
// into it: git names a folder whose every file is ignored as the folder itself
// (as well as, or instead of, its files), so the links made into a folder of
// their own at the checkout's creation are looked for below it.
bool holds_only_shared_env_files(const std::filesystem::path& project, const std::filesystem::path& workspace,
                                 const std::filesystem::path& checkout, const std::filesystem::path& relative) {
  const std::string text = relative.generic_string();
  if (!is_valid_utf8(text)) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(checkout / relative, ec)) return false;
  // A folder of anything else (a virtual environment, a build tree) is
  // refused at its first such file, without asking git for all of them.
  for (std::filesystem::recursive_directory_iterator it(checkout / relative, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The type is read without following links, so a link to a folder is judged by its name like a
    // file.
    const bool folder = it->symlink_status(ec).type() == std::filesystem::file_type::directory;
    if (!folder && !is_env_file_name(name)) return false;
  }
  if (ec) return false;
  // Without --directory git names the files one by one, so that each can be compared with the
  // project's env file.
  auto run = git::run_contained_git(
      {.folder = checkout,
       .args = {"--literal-pathspecs", "ls-files", "--others", "--ignored", "--exclude-standard", "-z", "--", text}},
      git::kGitReadLimit);
  if (!run || run->exit_code != 0) return false;
  bool any = false;
  for (const std::string& record : git::split_nul_fields(run->out)) {
    auto file = safe_relative_path(record);
    // An empty record is already refused by safe_relative_path, so back() has a byte to read. A
    // record that still ends in a separator is a folder git did not look into, and its content
    // stays unproven.
    if (!file || record.back() == '/' || record.back() == '\\') return false;
    if (!is_shared_env_file(project, workspace, checkout / *file)) return false;
    any = true;
  }
  // False when git listed nothing: a folder without one confirmed env file is not proven by this
  // test.
  return any;
}

// git's listing of the checkout's ignored content, with `alongside` (when
// given) run on another thread meanwhile; both have ended on return.
Result<git::GitRunOutput, git::GitRunError> list_ignored_content(const std::filesystem::path& checkout,
                                                                 const std::function<void()>& alongside) {
  std::future<void> beside;
  if (alongside) beside = rt::run_beside(alongside);
  auto run = list_ignored_checkout_content(checkout);
  // Waits for the other thread even when the listing failed, and rethrows here what `alongside`
  // threw. The future is invalid when no function was given.
  if (beside.valid()) beside.get();
  return run;
}

}  // namespace cleanup_inspection_detail

// Components are compared whole and at any depth: "web/dist/app.js" matches, "distribution/app.js"
// does not.
bool is_regenerable_artifact_path(const std::filesystem::path& relative) {
  for (const auto& component : relative) {
    if (component == "dist" || component == "target" || component == "node_modules") return true;
  }
  return false;
}

Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup(const std::filesystem::path& project,
                                                                          const std::filesystem::path& checkout) {
  // The empty function means that nothing runs beside the listing.
  return inspect_checkout_for_cleanup(project, checkout, {});
}

Result<git::GitRunOutput, git::GitRunError> list_ignored_checkout_content(const std::filesystem::path& checkout) {
  // With --directory a folder that is ignored as a whole is one record ending in a slash, not one
  // for each file. With -z names come unquoted and end in NUL, so a newline in a name does not
  // split a record.
  return git::run_contained_git(
      {.folder = checkout, .args = {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"}},
      git::kGitReadLimit);
}

Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::function<void()>& alongside_listing) {
  // The lambda holds references to the arguments, which is sound because it is called before this
  // call returns. Wrapping the listing also delays `alongside_listing` until the link walk has
  // passed, so a checkout refused earlier never starts it.
  return inspect_checkout_for_cleanup_listed(
      project, checkout, [&] { return cleanup_inspection_detail::list_ignored_content(checkout, alongside_listing); });
}

Result<CheckoutCleanupInspection, std::string> inspect_checkout_for_cleanup_listed(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::function<Result<git::GitRunOutput, git::GitRunError>()>& listed) {
  namespace detail = cleanup_inspection_detail;
  if (!git::folder_is_inside_work_tree(checkout)) {
    return fail(std::string("Checkout is no longer a linked Git worktree."));
  }
  CheckoutCleanupInspection inspection;
  // The workspace found here is what the later checks compare shared links against, so it has to
  // come before the link walk.
  QZ_TRY(inspection.session_workspace, validate_session_workspace(project, checkout));
  QZ_TRY_VOID(walk_checkout_for_unowned_links(project, checkout, inspection.session_workspace, checkout));

  auto run = listed();
  if (!run) return fail(fmt::format("Could not inspect ignored checkout content: {}", run.error().display()));
  if (run->exit_code != 0) {
    return fail(fmt::format("Could not inspect ignored checkout content: {}", detail::trimmed_error(run->err)));
  }
  for (const std::string& record : git::split_nul_fields(run->out)) {
    QZ_TRY(auto relative, detail::safe_relative_path(record));
    const auto entry = checkout / relative;
    // Shared links are skipped before the name test. The shared node_modules link would otherwise
    // match by its name and be recorded as build output.
    if (is_shared_env_file(project, inspection.session_workspace, entry)) continue;
    if (is_shared_node_modules_link(project, inspection.session_workspace, entry)) continue;
    if (!is_regenerable_artifact_path(relative)) {
      // The costly look into the folder comes last, for entries that would otherwise be refused.
      // An ignored "config/" holding nothing but linked env files passes here.
      if (detail::holds_only_shared_env_files(project, inspection.session_workspace, checkout, relative)) continue;
      return fail(fmt::format("Ignored checkout content is not proven regenerable: {}", relative.string()));
    }
    inspection.artifact_directories.insert(relative);
  }
  // Runs after all records are accepted, so an unproven entry is reported before any artifact is
  // looked into. The set has merged repeated paths, which leaves at most one git run for each.
  for (const auto& relative : inspection.artifact_directories) {
    QZ_TRY_VOID(detail::check_artifact_untracked(checkout, relative));
  }
  return inspection;
}

}  // namespace qz::worktree

/*
 * Builds the policy text by looking at the two directory trees as they are at the time of the
 * call. It compares the node_modules folders to pick one of two dependency paragraphs, then sorts
 * the checkout's ignored env files into linked, independent and absent ones and writes a bullet
 * for each group that has entries. The listing of ignored files comes from git or from the caller,
 * and both ways meet in the same classifier. Failures are not reported: a check that cannot be
 * made falls back to the unshared or absent case.
 */
#include "sessions/worktree_policy_text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::sessions {

namespace {

// Bounds the length of the policy text in a checkout with many env files.
constexpr std::size_t kMaxListedEnvFiles = 32;

constexpr std::string_view kLinkedDependencies =
    "Quillarbor linked this worktree's node_modules to Current checkout because package.json and the lockfile "
    "matched. Treat that shared dependency tree as read-only: use it for tests/builds, and do not run "
    "npm/pnpm/yarn/bun install while the link exists. If the task intentionally changes package.json or a "
    "lockfile, first verify node_modules resolves outside this worktree, remove ONLY the worktree link/junction "
    "(never its target), then create an independent dependency tree.";

constexpr std::string_view kUnlinkedDependencies =
    "This worktree does not currently share node_modules with Current checkout. If dependencies are genuinely "
    "missing, run one normal foreground install and wait for it to finish.";

constexpr std::string_view kInstallRules =
    "\n- Never run concurrent/background dependency installs.\n- Make at most one dependency-install attempt. If it "
    "fails, diagnose and report the original error; do not retry with --force, --offline, --ignore-scripts, or "
    "changing frozen-lockfile settings unless the user explicitly requests that specific retry.";

// Judges the last path component, so "apps/web/.env.local" is tested as ".env.local" and a path
// without a slash is tested whole.
bool names_env_file(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return worktree::is_env_file_name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// lstat does not follow a final symlink, so a dangling link still counts as something present. Any
// failure, a denied directory as well as a missing file, gives false.
bool path_can_be_inspected(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string comma_joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ", ";
    text += path;
  }
  return text;
}

}  // namespace

// A comparison that fails, for instance because a folder is missing, counts as not shared, so the
// text then gives the advice for an unlinked tree.
bool node_modules_shared_with_checkout(const std::filesystem::path& checkout, const std::filesystem::path& worktree) {
  auto same = worktree::is_same_file(checkout / "node_modules", worktree / "node_modules");
  return same.has_value() && *same;
}

namespace {

WorktreeEnvFiles classify_listed_env_files(const std::filesystem::path& checkout, const std::filesystem::path& worktree,
                                           const std::optional<std::string>& listed) {
  WorktreeEnvFiles files;
  // A listing that is not valid UTF-8 is dropped whole, since its paths would end up in the policy
  // text.
  if (!listed || !is_valid_utf8(*listed)) return files;
  std::vector<std::string> kept;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    // Both min calls handle a last line without a newline. For "a\n.env" the first pass finds end
    // 1 and removes 2 characters; the second finds no newline, takes end 4 and removes 4 rather
    // than 5, which leaves rest empty and ends the loop.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = trim_white_space(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // With --directory git reports a wholly ignored folder as one entry ending in a slash, so env
    // files inside such a folder are not listed.
    if (line.empty() || line.ends_with('/') || !names_env_file(line)) continue;
    kept.emplace_back(line);
  }
  // Sorting has to come before the cut, so that the files kept do not depend on the listing's
  // order: of 40 names the 32 lowest in byte order stay.
  std::sort(kept.begin(), kept.end());
  if (kept.size() > kMaxListedEnvFiles) kept.resize(kMaxListedEnvFiles);
  for (auto& relative : kept) {
    auto same = worktree::is_same_file(checkout / relative, worktree / relative);
    // This test must come before the lstat one, because a linked file also passes lstat and would
    // be reported as independent.
    if (same.has_value() && *same) {
      files.linked.push_back(std::move(relative));
    } else if (path_can_be_inspected(worktree / relative)) {
      files.independent.push_back(std::move(relative));
    } else {
      files.absent.push_back(std::move(relative));
    }
  }
  return files;
}

std::optional<std::string> read_ignored_output(const std::filesystem::path& checkout) {
  return git::run_git_raw(checkout, {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory"});
}

}  // namespace

WorktreeEnvFiles classify_worktree_env_files(const std::filesystem::path& checkout,
                                             const std::filesystem::path& worktree) {
  return classify_listed_env_files(checkout, worktree, read_ignored_output(checkout));
}

std::string isolated_worktree_policy_text(const std::filesystem::path& checkout,
                                          const std::filesystem::path& worktree) {
  return isolated_worktree_policy_text(checkout, worktree, worktree::IgnoredListing{read_ignored_output(checkout)});
}

std::string isolated_worktree_policy_text(const std::filesystem::path& checkout, const std::filesystem::path& worktree,
                                          const worktree::IgnoredListing& listing) {
  std::string text = "Quillarbor isolated-worktree dependency policy:\n- ";
  text += node_modules_shared_with_checkout(checkout, worktree) ? kLinkedDependencies : kUnlinkedDependencies;
  text += kInstallRules;

  // With three empty lists, as after a failed git run, the whole environment section is left out,
  // while the dependency rules and the primary checkout paragraph still appear.
  const WorktreeEnvFiles env = classify_listed_env_files(checkout, worktree, listing.output);
  if (!env.linked.empty() || !env.independent.empty() || !env.absent.empty()) {
    text += "\n\nQuillarbor isolated-worktree environment files:";
    if (!env.linked.empty()) {
      text += "\n- Linked to the primary checkout (shared file identity \u2014 treat as read-only; edits here change "
              "the primary checkout's file): " +
              comma_joined(env.linked) +
              ". If the task needs different env values, first replace the link with an independent local copy, "
              "then edit the copy.";
    }
    if (!env.independent.empty()) {
      text += "\n- Present here as independent worktree-local files (not shared with the primary checkout): " +
              comma_joined(env.independent);
    }
    if (!env.absent.empty()) {
      text += "\n- Present ONLY in the primary checkout and absent here: " + comma_joined(env.absent) +
              ". If builds or tests fail with missing-configuration errors, this is why \u2014 report the missing "
              "file instead of debugging unrelated code.";
    }
  }
  text += "\n\nPrimary checkout: " + checkout.string() +
          "\n- This isolated worktree is a separate checkout of that repository; reach the primary checkout only "
          "via absolute paths.\n- Treat commands that deploy or migrate shared/cloud state (database migration "
          "pushes, edge/serverless function deploys, container/platform deploys) as primary-checkout-only: do not "
          "run them from this worktree unless the user explicitly directs otherwise in this session.";
  return text;
}

}  // namespace qz::sessions

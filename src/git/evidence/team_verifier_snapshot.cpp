/*
 * Builds a comparable snapshot of a checkout from git's own output: the HEAD id, the diff against
 * it, the untracked paths and their blob ids. HEAD is checked first because the diff is taken
 * against the expected id, and the paths are all validated before the first one is hashed. Apart
 * from a hash batch, which falls back to single runs, a failing step ends the capture, so a
 * returned snapshot has an id for each untracked path.
 */
#include "git/evidence/team_verifier_snapshot.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace team_verifier_snapshot_detail {

// Standard output of a run that exits 0, or "<prefix><why>".
Result<std::string, std::string> verifier_run(const std::filesystem::path& checkout, GitArgs args,
                                              const std::string& prefix) {
  // A run that gave no result reports the runner's text; a run with a non-zero exit reports git's
  // error output, made valid UTF-8 and trimmed.
  auto run = run_contained_git({.folder = checkout, .args = std::move(args)}, kGitReadLimit);
  if (!run.has_value()) return fail(prefix + run.error().text);
  if (run->exit_code != 0) return fail(prefix + std::string(trim_white_space(to_valid_utf8(run->err))));
  return std::move(run->out);
}

// Relative, and no component that climbs out ("." components are fine).
bool is_contained_relative_path(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return false;
  std::size_t start = 0;
  // Only a component that is exactly ".." is refused: "a/../b" fails at its second component,
  // "a/..b" passes. The bound includes the size itself, so the empty component after a trailing
  // slash is visited too before the loop ends.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace team_verifier_snapshot_detail

Result<TeamVerifierWorkspaceSnapshot, std::string> capture_team_verifier_workspace(
    const std::filesystem::path& checkout, const std::string& expected_head) {
  using namespace team_verifier_snapshot_detail;
  TeamVerifierWorkspaceSnapshot snapshot;
  auto head = git_stdout_trimmed(checkout, {"rev-parse", "HEAD"});
  if (!head) return fail(std::string("Team verifier could not inspect HEAD"));
  if (*head != expected_head) {
    return fail("Team verifier base is stale: expected HEAD " + expected_head + ", found " + *head);
  }
  snapshot.head = std::move(*head);
  // A diff against a commit covers staged and unstaged changes alike. --binary puts the changed
  // binary content into the text, where git would otherwise only note that the files differ.
  QZ_TRY(snapshot.diff, verifier_run(checkout, {"diff", "--binary", "--end-of-options", expected_head},
                                     "Team verifier diff failed: "));
  // With -z the paths come unquoted and NUL-terminated, so names with quotes or newlines arrive
  // whole.
  QZ_TRY(std::string listing, verifier_run(checkout, {"ls-files", "--others", "--exclude-standard", "-z"},
                                           "Team verifier untracked scan failed: "));
  const auto paths = split_nul_fields(listing);
  // The encoding check covers all paths first because the later messages quote the path, which by
  // then is known to be valid UTF-8.
  for (const auto& path : paths) {
    if (!is_valid_utf8(path)) {
      return fail(std::string("Team verifier found a non-UTF-8 untracked path; refusing an unsafe cache key"));
    }
  }
  for (const auto& path : paths) {
    if (!is_contained_relative_path(path)) return fail("Team verifier rejected unsafe untracked path " + path);
  }
  // One git run hashes a batch of paths (one id a line, in order); a batch
  // that fails is hashed path by path, so the failure names its path.
  constexpr std::size_t kHashBatch = 256;
  // With 600 paths the batches are 0 to 255, 256 to 511 and 512 to 599.
  for (std::size_t start = 0; start < paths.size(); start += kHashBatch) {
    const std::size_t end = std::min(paths.size(), start + kHashBatch);
    // Without -w, hash-object computes the id and stores nothing. --no-filters hashes the bytes as
    // they are on disk, without line-end conversion, and "--" keeps a path that begins with a dash
    // from being read as an option.
    GitArgs args = {"hash-object", "--no-filters", "--"};
    for (std::size_t i = start; i < end; ++i) args.push_back(paths[i]);
    // The prefix is empty because this message is never shown; the single runs below produce their
    // own.
    auto hashed = verifier_run(checkout, std::move(args), "");
    // These are views into `hashed`, which has to stay unchanged until the ids are copied into the
    // snapshot.
    std::vector<std::string_view> blobs;
    if (hashed && is_valid_utf8(*hashed)) {
      std::string_view rest(*hashed);
      while (!rest.empty()) {
        const auto line_end = rest.find('\n');
        blobs.push_back(trim_white_space(rest.substr(0, line_end)));
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
      }
    }
    // Ids are paired with paths by position alone, so a batch counts only with exactly one
    // non-empty id for each path. Otherwise the whole batch is hashed again singly, which rules
    // out giving a path its neighbour's id.
    const bool whole = hashed && blobs.size() == end - start &&
                       std::ranges::none_of(blobs, [](std::string_view blob) { return blob.empty(); });
    for (std::size_t i = start; i < end; ++i) {
      const auto& path = paths[i];
      if (whole) {
        snapshot.untracked.emplace_back(path, std::string(blobs[i - start]));
        continue;
      }
      QZ_TRY(std::string one, verifier_run(checkout, {"hash-object", "--no-filters", "--", path},
                                           "Team verifier could not hash " + path + ": "));
      if (!is_valid_utf8(one)) return fail("Team verifier received a non-UTF-8 hash for " + path);
      const auto blob = trim_white_space(one);
      if (blob.empty()) return fail("Team verifier received an empty hash for " + path);
      snapshot.untracked.emplace_back(path, std::string(blob));
    }
  }
  return snapshot;
}

}  // namespace qz::git

/*
 * Asks a remote for the current tip of one branch with ls-remote and sorts failed remote runs into
 * error kinds by searching git's error text for known phrases. The probe cuts the output into
 * lines and fields, keeps the ids listed under exactly the requested ref, and accepts the answer
 * when one distinct, well-formed id is left. Nothing is kept between calls, so each probe contacts
 * the remote again.
 */
#include "git/expert/remote_probe.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "git/expert/expert_guards.hpp"
#include "git/sync/remote_git_run.hpp"

namespace qz::git {
namespace remote_probe_detail {

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles, [text](std::string_view needle) { return text.find(needle) != text.npos; });
}

// The views point into the text behind `line` and must not outlive it. Runs of separators give no
// empty fields: "a1\trefs/heads/x\r" yields "a1" and "refs/heads/x", without the carriage return.
std::vector<std::string_view> white_space_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

}  // namespace remote_probe_detail

GitOpError classify_expert_remote_failure(std::string message, std::string raw) {
  using remote_probe_detail::contains_any;
  constexpr std::array<std::string_view, 6> kSignIn = {"authentication failed",         "could not read username",
                                                       "terminal prompts disabled",     "permission denied (publickey)",
                                                       "http 401",                      "http 403"};
  constexpr std::array<std::string_view, 3> kMoved = {"non-fast-forward", "stale info", "fetch first"};
  // The needles are written in lower case, so the search needs a lowered copy; `raw` keeps its
  // case for the error detail.
  std::string lowered = raw;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  GitOpErrorKind kind = GitOpErrorKind::kUnknown;
  if (contains_any(lowered, kSignIn)) {
    kind = GitOpErrorKind::kAuthentication;
  } else if (contains_any(lowered, kMoved)) {
    kind = GitOpErrorKind::kNonFastForward;
  }
  return build_git_failure(kind, std::move(message), std::move(raw));
}

Result<std::string, GitOpError> probe_remote_branch_oid(const std::filesystem::path& folder,
                                                         const std::string& remote, const std::string& full_ref) {
  auto listed = run_remote_git(folder, {"ls-remote", "--heads", "--end-of-options", remote, full_ref});
  if (!listed.success) {
    return fail(classify_expert_remote_failure(
        "Couldn't verify branch '" + full_ref + "' on remote '" + remote + "'.", std::move(listed.stderr_text)));
  }
  std::vector<std::string> tips;
  std::string_view rest = listed.stdout_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto fields = remote_probe_detail::white_space_fields(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // ls-remote matches a pattern against the end of ref names, so asking for refs/heads/x may
    // also list refs/heads/a/refs/heads/x. The exact comparison drops such lines.
    if (fields.size() >= 2 && fields[1] == full_ref) tips.emplace_back(fields[0]);
  }
  std::ranges::sort(tips);
  // unique removes only neighbouring duplicates, hence the sort before it. One id listed twice
  // counts as a single tip.
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  if (tips.size() != 1) {
    return fail(build_git_failure(GitOpErrorKind::kBranchNotFound,
                                  "Remote branch '" + full_ref + "' does not exist or is ambiguous.",
                                  "ls-remote did not return exactly one immutable branch object"));
  }
  if (!is_object_id_text(tips[0])) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", tips[0]));
  }
  return std::move(tips[0]);
}

}  // namespace qz::git

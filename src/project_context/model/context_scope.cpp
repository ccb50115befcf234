/*
 * Derives the two keys that identify a scope from a project folder and an optional workspace
 * folder. Both paths are resolved first, and a failure there ends the call with an error. Git is
 * then asked about the project folder; if it gives no usable answer, the project is identified by
 * its path alone. The workspace key depends only on the resolved workspace path.
 */
#include "project_context/model/context_scope.hpp"

#include <filesystem>
#include <system_error>

#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::project_context {

namespace {

Result<std::string, ProjectContextError> resolve_path(std::string_view text) {
  if (text.empty()) return fail(ProjectContextError::identity("empty path cannot be identified"));
  std::error_code ec;
  // canonical needs the path to exist; with the error_code overload a missing folder comes back as
  // an error instead of an exception.
  const auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(text)), ec);
  if (ec) return fail(ProjectContextError::identity("path could not be resolved: " + ec.message()));
  return normalize_path_text(canonical.string());
}

std::optional<std::string> ask_git(const std::string& folder, std::vector<std::string> args) {
  auto run = git::run_contained_git({.folder = folder, .args = std::move(args)}, git::kGitQuickLimit);
  // A run that failed, a non-zero exit and, below, a blank answer all become nullopt, so the
  // caller has a single case to test.
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  std::string answer = run->out;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\n')) answer.erase(answer.begin());
  if (answer.empty()) return std::nullopt;
  return answer;
}

std::string resolve_git_answer(const std::string& answer) {
  auto resolved = resolve_path(answer);
  // Resolving gives git's answer the same link-free form as the project path, which the component
  // comparison relies on. If it cannot be resolved, git's own text is used.
  return resolved.has_value() ? *resolved : normalize_path_text(answer);
}

// The project's place inside its worktree, compared component by component.
std::string relative_to_top_level(const std::string& project, const std::string& top_level) {
  const std::filesystem::path project_path(project);
  const std::filesystem::path top(top_level);
  auto p = project_path.begin();
  // Both iterators advance together: "/repo/app" under "/repo" leaves "app", and the top level
  // itself leaves an empty string. "/repository" is not under "/repo", as whole components are
  // compared, so the full project path is returned.
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (t->empty()) continue;
    if (p == project_path.end() || *p != *t) {
      return project;
    }
  }
  std::string relative;
  for (; p != project_path.end(); ++p) {
    if (p->empty()) continue;
    if (!relative.empty()) relative += "/";
    relative += p->string();
  }
  return relative;
}

}  // namespace

std::string hash_identity_parts(const std::vector<std::string>& parts) {
  git::Sha256Digest digest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator keeps {"ab", "c"} and {"a", "bc"} from hashing alike. The explicit length 1 is
    // needed, because a view made from the bare literal would be empty.
    if (i > 0) digest.update(std::string_view("\0", 1));
    digest.update(parts[i]);
  }
  return digest.hex();
}

// Only "/" separates: a backslash is an ordinary character of a Linux file
// name, so a folder named "repo\" is not the folder "repo".
std::string normalize_path_text(std::string_view text) {
  std::string normalized(text);
  // Returns early for empty text and for "/", so the loop below always meets another character
  // before the string runs out. "/srv/app//" becomes "/srv/app".
  if (normalized.find_first_not_of('/') == std::string::npos) return normalized;
  while (normalized.back() == '/') normalized.pop_back();
  return normalized;
}

Result<ContextScope, ProjectContextError> identify_context_scope(std::string_view project_path,
                                                                 const std::optional<std::string>& workspace_path) {
  ContextScope scope;
  QZ_TRY(scope.project_path, resolve_path(project_path));
  if (workspace_path) {
    QZ_TRY(scope.workspace_path, resolve_path(*workspace_path));
  } else {
    scope.workspace_path = scope.project_path;
  }
  // Linked worktrees share the common directory, and the absolute format keeps the answer
  // independent of the folder git ran in. The second question is skipped when the first has no
  // answer.
  auto common_dir = ask_git(scope.project_path, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  auto top_level = common_dir ? ask_git(scope.project_path, {"rev-parse", "--show-toplevel"}) : std::nullopt;
  if (common_dir && top_level) {
    scope.git_common_dir = resolve_git_answer(*common_dir);
    scope.git_top_level = resolve_git_answer(*top_level);
    scope.is_git = true;
    // Checkouts /w1 and /w2 of one repository, with the project in /w1/app and /w2/app, both hash
    // the common directory plus "app" and so get the same key.
    scope.project_key =
        hash_identity_parts({*scope.git_common_dir, relative_to_top_level(scope.project_path, *scope.git_top_level)});
  } else {
    scope.project_key = hash_identity_parts({scope.project_path});
  }
  scope.workspace_key = hash_identity_parts({scope.workspace_path});
  return scope;
}

}  // namespace qz::project_context

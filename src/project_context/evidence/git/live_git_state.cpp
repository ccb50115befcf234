/*
 * Builds a snapshot of a workspace from a few git runs and the files on disk. Status output is
 * parsed, moved to workspace-relative paths and stored in the state; the paths that changed,
 * together with those the caller asked for, are then fingerprinted, and the changed ones are
 * hashed into the generation number. The state is published to the optional slot between these
 * steps, so their order decides what an early reader gets. A lighter path reads only the branch
 * and HEAD.
 */
#include "project_context/evidence/git/live_git_state.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/dot_git_pointer.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "platform/fs/read_file.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/git/git_queries.hpp"
#include "project_context/evidence/git/git_status_summary.hpp"
#include "project_context/model/context_scope.hpp"
#include "project_context/workspace/exclusions.hpp"

namespace qz::project_context {

namespace {

// Keeps the bytes before the first newline untrimmed; output that starts with a newline counts as
// no answer.
std::optional<std::string> first_line(const std::string& folder, std::vector<std::string> args,
                                      std::chrono::milliseconds limit) {
  auto run = git::run_contained_git({.folder = folder, .args = std::move(args)}, limit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  std::string line = run->out.substr(0, run->out.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

// Returns git's bytes untouched, since the status readers split on NUL. Empty output is still an
// answer here: version 1 prints nothing for a clean tree, and that must not look like a failed
// run.
std::optional<std::string> run_live_git_text(const LiveGitRequest& request, std::vector<std::string> args) {
  git::GitCommand command{.folder = request.workspace_path, .args = std::move(args)};
  command.program = request.program;
  auto run = git::run_contained_git(command, request.limit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  return std::move(run->out);
}

// For single values, where empty output means there is none, unlike in run_live_git_text.
std::optional<std::string> run_live_git_line(const LiveGitRequest& request, std::vector<std::string> args) {
  auto text = run_live_git_text(request, std::move(args));
  if (!text) return std::nullopt;
  const std::string valid = to_valid_utf8(*text);
  const auto trimmed = trim_white_space(valid);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void publish(const LiveGitRequest& request, const LiveGitState& state) {
  // The lock lasts until the end of the statement, so the copy is made while it is held.
  if (request.slot != nullptr) *request.slot->lock() = state;
}

// Git prints paths from the repository's top level; the state names them
// from the workspace, which may be a folder below it.
struct WorkspacePaths {
  std::string prefix;  // "" or ending in "/"

  [[nodiscard]] std::optional<std::string> relative(std::string_view reported) const {
    // With the prefix "app/", "app/src/x.c" is passed on as "src/x.c" and "lib/y.c" gives nothing.
    if (!reported.starts_with(prefix)) return std::nullopt;
    return normalize_relative_path(reported.substr(prefix.size()));
  }
  void add_all(std::vector<std::string>& list, const std::vector<std::string>& reported) const {
    for (const auto& path : reported) {
      if (auto inside = relative(path); inside && std::find(list.begin(), list.end(), *inside) == list.end()) {
        list.push_back(std::move(*inside));
      }
    }
  }
};

WorkspacePaths workspace_paths(const LiveGitRequest& request) {
  std::error_code error;
  // A ".git" entry here, folder or file, marks the top level, where the prefix is empty and a git
  // run can be saved.
  if (std::filesystem::exists(request.workspace_path / ".git", error)) return {};
  auto prefix = run_live_git_line(request, {"rev-parse", "--show-prefix"});
  return {.prefix = prefix.value_or("")};
}

void take_status(LiveGitState& state, const StatusSummary& summary, const WorkspacePaths& paths,
                 bool include_untracked) {
  state.branch = summary.branch;
  state.head = summary.head;
  state.detached = summary.detached;
  paths.add_all(state.staged, summary.staged);
  paths.add_all(state.unstaged, summary.unstaged);
  paths.add_all(state.deleted, summary.deleted);
  for (const auto& [from, to] : summary.renamed) {
    auto a = paths.relative(from);
    auto b = paths.relative(to);
    // A pair is kept only when both of its sides lie inside the workspace.
    if (a && b) state.renames.emplace_back(std::move(*a), std::move(*b));
  }
  if (!include_untracked) return;
  ExclusionRules rules;
  for (const auto& reported : summary.untracked) {
    auto path = paths.relative(reported);
    // Git ends an untracked folder's name with a slash, so the folder test looks at the reported
    // name and not at the normalized one.
    if (!path || rules.classify(*path, reported.ends_with('/'))) continue;
    if (std::find(state.untracked.begin(), state.untracked.end(), *path) == state.untracked.end()) {
      state.untracked.push_back(std::move(*path));
    }
  }
}

void read_git_status(LiveGitState& state, const LiveGitRequest& request) {
  const auto paths = workspace_paths(request);
  // Without optional locks, status does not lock the index to store its refreshed form, so it
  // stays out of the way of other git commands. Any failure of this run, a timeout included, leads
  // to version 1. At most five runs happen in this method, each with its own limit: about 10 s
  // with the default 2000 ms.
  if (auto v2 = run_live_git_text(request, {"--no-optional-locks", "status", "--porcelain=v2", "--branch", "-z"})) {
    take_status(state, parse_porcelain_v2_status(*v2), paths, request.include_untracked);
  } else if (auto v1 = run_live_git_text(request, {"--no-optional-locks", "status", "--porcelain=v1", "-z"})) {
    StatusSummary summary = parse_porcelain_v1_status(*v1);
    if (auto branch = run_live_git_line(request, {"rev-parse", "--abbrev-ref", "HEAD"})) {
      // Git prints the word "HEAD" in place of a branch name when HEAD is detached.
      if (*branch == "HEAD") {
        summary.detached = true;
      } else {
        summary.branch = std::move(*branch);
      }
    }
    summary.head = run_live_git_line(request, {"rev-parse", "HEAD"});
    take_status(state, summary, paths, request.include_untracked);
  } else {
    // Both forms failed: the lists, branch and head stay empty, but the operation is still looked
    // up, as that needs only the git folder.
    state.partial = true;
  }
  // Published before the operation lookup, so a reader that stops waiting already has the status.
  publish(request, state);
  if (auto git_dir = locate_git_dir(request.workspace_path)) {
    if (auto operation = detect_git_operation(*git_dir)) {
      state.operation = std::move(operation);
      publish(request, state);
    }
  }
}

// Stands in for a fingerprint, so that a changed path without readable content still counts in the
// generation. The order matters: a path listed as deleted keeps that marker even if it is also a
// side of a rename.
const char* unreadable_marker(const LiveGitState& state, const std::string& path) {
  if (std::find(state.deleted.begin(), state.deleted.end(), path) != state.deleted.end()) return "pc:deleted";
  for (const auto& [from, to] : state.renames) {
    if (from == path) return "pc:renamed-from";
  }
  for (const auto& [from, to] : state.renames) {
    if (to == path) return "pc:renamed-to-unreadable";
  }
  return "pc:changed-unreadable";
}

}  // namespace

LiveGitHead read_live_git_head(const std::string& workspace_path, std::chrono::milliseconds limit) {
  LiveGitHead state;
  auto inside = first_line(workspace_path, {"rev-parse", "--is-inside-work-tree"}, limit);
  // Inside the git folder itself the command succeeds but prints "false", so the exit code alone
  // is not enough.
  if (!inside || *inside != "true") return state;
  state.is_git = true;
  // Fails on a detached HEAD, which leaves the branch empty. Before the first commit it still
  // names the branch, while the next query finds no commit.
  state.branch = first_line(workspace_path, {"symbolic-ref", "-q", "--short", "HEAD"}, limit);
  state.head = first_line(workspace_path, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}, limit);
  return state;
}

std::vector<std::string> LiveGitState::changed_paths() const {
  std::vector<std::string> paths;
  // The set only spots duplicates; the vector keeps the order, which decides what the fingerprint
  // limit cuts off first. Untracked paths come last.
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& path) {
    if (seen.insert(path).second) paths.push_back(path);
  };
  for (const auto& path : staged) add(path);
  for (const auto& path : unstaged) add(path);
  for (const auto& path : deleted) add(path);
  for (const auto& [from, to] : renames) {
    add(from);
    add(to);
  }
  for (const auto& path : untracked) add(path);
  return paths;
}

LiveGitRequest live_git_request(const ContextScope& scope) {
  return LiveGitRequest{.project_key = scope.project_key,
                        .workspace_key = scope.workspace_key,
                        .workspace_path = scope.workspace_path,
                        .is_git = scope.is_git};
}

LiveGitState read_live_git_state(const LiveGitRequest& request) {
  LiveGitState state;
  state.project_key = request.project_key;
  state.workspace_key = request.workspace_key;
  state.is_git = request.is_git;
  state.index_generation = request.index_generation;
  // The default is true, so it has to be cleared here; a failed status or the fingerprint limit
  // sets it again.
  state.partial = false;
  publish(request, state);
  if (request.is_git) read_git_status(state, request);

  const auto changed = state.changed_paths();
  const std::set<std::string, std::less<>> changed_set(changed.begin(), changed.end());
  const auto requested = normalize_unique_paths(request.requested_paths);
  const std::set<std::string, std::less<>> requested_set(requested.begin(), requested.end());
  // Requested paths go first, so the limit drops changed ones before them: with a limit of 200,
  // 150 requested and 100 other changed paths keep the first 50 of the changed.
  std::vector<std::string> wanted = requested;
  for (const auto& path : changed) {
    if (!requested_set.contains(path)) wanted.push_back(path);
  }
  if (wanted.size() > request.max_fingerprinted) {
    wanted.resize(request.max_fingerprinted);
    state.partial = true;
  }
  std::vector<std::pair<std::string, std::string>> generation_input;
  for (const auto& path : wanted) {
    const bool is_changed = changed_set.contains(path);
    if (auto fingerprint = fingerprint_contained_path(request.workspace_path, path)) {
      // Only changed paths enter the generation; an unchanged path that was merely requested gets
      // a fingerprint but no share in the number. The copy has to come before the move below.
      if (is_changed) generation_input.emplace_back(path, *fingerprint);
      state.fingerprints.emplace(path, std::move(*fingerprint));
      continue;
    }
    // A path that is both requested and changed is reported here and also gets its marker below.
    if (requested_set.contains(path)) state.unreadable_requested.push_back(path);
    if (is_changed) generation_input.emplace_back(path, unreadable_marker(state, path));
  }
  state.live_state_generation = compute_live_state_generation(std::move(generation_input));
  publish(request, state);
  return state;
}

std::int64_t compute_live_state_generation(std::vector<std::pair<std::string, std::string>> pairs) {
  if (pairs.empty()) return 0;
  // Sorting and removing repeats make the number independent of the order in which git or the
  // caller named the paths.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::string bytes;
  for (const auto& [path, fingerprint] : pairs) {
    bytes += path;
    // The separators keep pairs apart: without them ("ab", "c") and ("a", "bc") would give the
    // same bytes.
    bytes.push_back('\0');
    bytes += fingerprint;
    bytes.push_back('\0');
  }
  const std::string digest = crypto::sha256_hex(bytes);
  // Sixteen hex digits fill 64 bits; clearing the top one makes the value fit a signed integer
  // without turning negative.
  const std::uint64_t value = std::stoull(digest.substr(0, 16), nullptr, 16) & 0x7fff'ffff'ffff'ffffULL;
  // Zero is reserved for a tree without changes, so a digest that comes out as 0 becomes 1.
  return value == 0 ? 1 : static_cast<std::int64_t>(value);
}

std::optional<std::filesystem::path> locate_git_dir(const std::filesystem::path& start) {
  std::filesystem::path folder = start;
  // The start folder counts as the first of the 25.
  for (int depth = 0; depth < 25; ++depth) {
    const auto candidate = folder / ".git";
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
    if (std::filesystem::is_regular_file(candidate, error)) {
      auto text = fs::read_file(candidate);
      // The nearest ".git" decides: if it is a file that cannot be read or holds no pointer, the
      // search ends and does not climb further.
      if (!text.has_value()) return std::nullopt;
      // The first line that is a pointer counts, whatever lines come before.
      std::string_view rest = *text;
      while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        const auto value = git::gitdir_pointer_path(line, git::GitdirSpelling::kLenient);
        if (!value) continue;
        if (value->empty()) return std::nullopt;
        return git::resolve_from(folder, std::filesystem::path(std::string(*value)));
      }
      return std::nullopt;
    }
    // The root is its own parent. A relative start such as "repo" has no parent path, so it ends
    // here as well.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace qz::project_context

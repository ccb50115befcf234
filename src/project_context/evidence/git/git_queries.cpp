#include "project_context/evidence/git/git_queries.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::project_context {

namespace {

// Splits "a b c" into at most `count` fields; the last holds the rest.
std::vector<std::string_view> split_fields(std::string_view record, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) break;
    fields.push_back(record.substr(0, space));
    record.remove_prefix(space + 1);
  }
  fields.push_back(record);
  return fields;
}

}  // namespace

std::optional<std::string> run_git_read(const std::filesystem::path& root, std::vector<std::string> args,
                                        std::chrono::milliseconds limit, const GitQueryOptions& options) {
  git::GitCommand command{.folder = root, .args = std::move(args)};
  command.program = options.program;
  auto run = git::run_contained_git(command, limit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  return std::move(run->out);
}

std::optional<std::string> run_git_query(const std::filesystem::path& root, std::vector<std::string> args,
                                         const GitQueryOptions& options) {
  auto out = run_git_read(root, std::move(args), options.query_limit, options);
  if (!out) return std::nullopt;
  const auto text = to_valid_utf8(*out);
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

WorkingTreeState parse_porcelain_v2(std::string_view output, std::size_t limit) {
  WorkingTreeState state;
  std::size_t paths = 0;
  auto take = [&](std::vector<std::string>& list, std::string_view path) {
    if (paths >= limit) {
      state.incomplete = true;
      return;
    }
    ++paths;
    list.emplace_back(path);
  };
  while (!output.empty()) {
    const auto end = output.find('\0');
    const auto record = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (record.empty()) continue;
    if (record.starts_with("# branch.oid ")) {
      const auto oid = record.substr(13);
      if (oid != "(initial)") state.head = std::string(oid);
      continue;
    }
    switch (record.front()) {
      case '?':
        if (record.size() > 2) take(state.untracked, record.substr(2));
        break;
      case 'u': {
        const auto fields = split_fields(record, 11);
        if (fields.size() == 11) take(state.conflicted, fields[10]);
        break;
      }
      case '1':
      case '2': {
        const bool renamed = record.front() == '2';
        const auto fields = split_fields(record, renamed ? 10 : 9);
        if (fields.size() != (renamed ? 10U : 9U) || fields[1].size() != 2) break;
        const auto path = fields.back();
        std::string_view original;
        if (renamed) {
          const auto next = output.find('\0');
          original = output.substr(0, next);
          output.remove_prefix(next == std::string_view::npos ? output.size() : next + 1);
        }
        const char index = fields[1][0];
        const char tree = fields[1][1];
        if (renamed && !original.empty()) {
          if (paths + 2 > limit) {
            state.incomplete = true;
          } else {
            paths += 2;
            state.renamed.emplace_back(std::string(original), std::string(path));
          }
          if (tree == 'M') take(state.unstaged, path);
          break;
        }
        if (index == 'D' || tree == 'D') {
          take(state.deleted, path);
          break;
        }
        if (index != '.') take(state.staged, path);
        if (tree != '.') take(state.unstaged, path);
        break;
      }
      default:
        break;
    }
  }
  return state;
}

WorkingTreeState read_working_tree_state(const std::filesystem::path& root, const GitQueryOptions& options,
                                         const std::optional<std::string>& git_dir) {
  auto out = run_git_read(root, {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"},
                          options.status_limit, options);
  WorkingTreeState state;
  if (out) {
    state = parse_porcelain_v2(*out, kWorkingTreePathLimit);
  } else {
    state.incomplete = true;
  }
  const auto folder = git_dir ? git_dir : run_git_query(root, {"rev-parse", "--absolute-git-dir"}, options);
  if (folder) state.operation = detect_git_operation(*folder);
  return state;
}

std::vector<std::string> working_tree_paths(const WorkingTreeState& state) {
  std::vector<std::string> paths;
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& path) {
    if (!path.empty() && seen.insert(path).second) paths.push_back(path);
  };
  for (const auto& path : state.staged) add(path);
  for (const auto& path : state.unstaged) add(path);
  for (const auto& path : state.deleted) add(path);
  for (const auto& [from, to] : state.renamed) {
    add(from);
    add(to);
  }
  for (const auto& path : state.untracked) add(path);
  return paths;
}

std::optional<std::string> detect_git_operation(const std::filesystem::path& git_dir) {
  std::error_code error;
  auto exists = [&](const char* name) { return std::filesystem::exists(git_dir / name, error); };
  if (exists("rebase-merge") || exists("rebase-apply") || exists("REBASE_HEAD")) return "rebase";
  if (exists("MERGE_HEAD")) return "merge";
  if (exists("CHERRY_PICK_HEAD")) return "cherry_pick";
  if (exists("REVERT_HEAD")) return "revert";
  if (exists("BISECT_LOG")) return "bisect";
  return std::nullopt;
}

}  // namespace qz::project_context

/*
 * Points git at a chosen index file through its environment and turns the outcome into a value or
 * an error text. The tree writer builds on the general runner: a run that could not finish passes
 * its error up through QZ_TRY, and a finished one is then judged by exit code and output.
 */
#include "git/index/index_tree.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::git {

Result<GitRunOutput, std::string> run_git_with_index_file(const std::filesystem::path& repo,
                                                          const std::filesystem::path& index_file,
                                                          std::vector<std::string> args, RepositoryPrograms programs) {
  GitCommand command{.folder = repo,
                     .args = std::move(args),
                     .env = {"GIT_INDEX_FILE=" + index_file.string()},
                     .repository_programs = programs};
  auto output = run_contained_git(command, kGitLongLimit);
  if (!output.has_value()) return fail(output.error().display());
  return std::move(*output);
}

std::string git_failure_text(const GitRunOutput& output, std::string_view fallback) {
  std::string text(trim_white_space(to_valid_utf8(output.err)));
  return text.empty() ? std::string(fallback) : text;
}

Result<std::string, std::string> write_tree_from_index_file(const std::filesystem::path& repo,
                                                            const std::filesystem::path& index_file) {
  QZ_TRY(GitRunOutput output, run_git_with_index_file(repo, index_file, {"write-tree"}));
  if (output.exit_code != 0) return fail(git_failure_text(output, "git write-tree failed"));
  std::string tree(trim_white_space(to_valid_utf8(output.out)));
  // Blank output fails even with exit code 0, so a caller never takes an empty string for a tree
  // id.
  if (tree.empty()) return fail(std::string("git write-tree failed"));
  return tree;
}

}  // namespace qz::git

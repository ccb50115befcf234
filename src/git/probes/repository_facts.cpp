#include "git/probes/repository_facts.hpp"

#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace repository_facts_detail {

using Table = std::map<std::string, std::optional<RepositoryFacts>>;

// The reads of the scope that is open on this thread.
std::shared_ptr<Table>& current_table() {
  thread_local std::shared_ptr<Table> table;
  return table;
}

std::vector<std::string> output_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const auto end = out.find('\n');
    lines.emplace_back(out.substr(0, end));
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
  }
  return lines;
}

std::optional<RepositoryFacts> read_facts(const std::filesystem::path& folder) {
  auto run = run_contained_git({.folder = folder,
                                .args = {"rev-parse", "--absolute-git-dir", "--path-format=absolute",
                                         "--git-common-dir", "--is-inside-work-tree", "--show-toplevel",
                                         "--show-prefix", "HEAD"}},
                               kGitReadLimit);
  if (!run || run->exit_code != 0 || !is_valid_utf8(run->out)) return std::nullopt;
  // The prefix line is empty at the top of the work tree.
  const auto lines = output_lines(run->out);
  if (lines.size() != 6 || lines[0].empty() || lines[1].empty() || lines[3].empty() || lines[5].empty()) {
    return std::nullopt;
  }
  return RepositoryFacts{.git_dir = lines[0],
                         .common_dir = lines[1],
                         .inside_work_tree = lines[2] == "true",
                         .top_level = lines[3],
                         .prefix = lines[4],
                         .head = lines[5]};
}

}  // namespace repository_facts_detail

RepositoryFactsScope::RepositoryFactsScope(Reads reads) {
  auto& table = repository_facts_detail::current_table();
  if (table && reads == Reads::kShared) return;
  outer_ = std::move(table);
  table = std::make_shared<Table>();
  installed_ = true;
}

RepositoryFactsScope::~RepositoryFactsScope() {
  if (installed_) repository_facts_detail::current_table() = std::move(outer_);
}

std::optional<RepositoryFacts> scoped_repository_facts(const std::filesystem::path& folder) {
  const auto& table = repository_facts_detail::current_table();
  if (!table) return std::nullopt;
  const std::string key = folder.lexically_normal().native();
  if (auto found = table->find(key); found != table->end()) return found->second;
  auto facts = repository_facts_detail::read_facts(folder);
  table->emplace(key, facts);
  return facts;
}

bool folder_is_inside_work_tree(const std::filesystem::path& folder) {
  if (auto facts = scoped_repository_facts(folder)) return facts->inside_work_tree;
  return git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) == "true";
}

std::optional<std::string> folder_head(const std::filesystem::path& folder) {
  if (auto facts = scoped_repository_facts(folder)) return facts->head;
  return git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
}

}  // namespace qz::git

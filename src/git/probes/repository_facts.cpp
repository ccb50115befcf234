/*
 * Answers questions about a folder from a table that belongs to the calling thread and exists only
 * while a scope is open. A lookup fills the table on first use, and the prefetch fills it ahead
 * with parallel git runs. The last two functions show the pattern for callers: take the scoped
 * facts if there are any, else run the single git question.
 */
#include "git/probes/repository_facts.hpp"

#include <algorithm>
#include <future>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace repository_facts_detail {

using Table = std::map<std::string, std::optional<RepositoryFacts>>;

// The reads of the scope that is open on this thread.
std::shared_ptr<Table>& current_table() {
  // Returned by reference so that a scope can swap the table itself. Being thread-local it needs
  // no lock, but a scope opened on one thread is invisible to work handed to another.
  thread_local std::shared_ptr<Table> table;
  return table;
}

// Keeps empty lines in the middle, and a final line end adds none: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> output_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const auto end = out.find('\n');
    lines.emplace_back(out.substr(0, end));
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
  }
  return lines;
}

// Touches no table, which is what lets the prefetch run it on other threads. The order of the
// arguments fixes the line indexes used below, so both must change together.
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
  // The outer table stays in use and `installed_` stays false, so the destructor leaves it alone.
  if (table && reads == Reads::kShared) return;
  outer_ = std::move(table);
  table = std::make_shared<Table>();
  installed_ = true;
}

RepositoryFactsScope::~RepositoryFactsScope() {
  // Scopes must end on their own thread in reverse order of opening, or a wrong table would be put
  // back.
  if (installed_) repository_facts_detail::current_table() = std::move(outer_);
}

std::optional<RepositoryFacts> scoped_repository_facts(const std::filesystem::path& folder) {
  const auto& table = repository_facts_detail::current_table();
  if (!table) return std::nullopt;
  const std::string key = folder.lexically_normal().native();
  // A failed read is stored as well, so the empty answer is returned again without a second git
  // run.
  if (auto found = table->find(key); found != table->end()) return found->second;
  auto facts = repository_facts_detail::read_facts(folder);
  table->emplace(key, facts);
  return facts;
}

void prefetch_repository_facts(const std::vector<std::filesystem::path>& folders) {
  const auto& table = repository_facts_detail::current_table();
  if (!table) return;
  std::vector<std::pair<std::string, std::filesystem::path>> missing;
  for (const auto& folder : folders) {
    // Must be built exactly as in scoped_repository_facts, or the prefetched entries would never
    // be found. Normalising is purely textual: "/a/./b" becomes "/a/b", but links are not
    // resolved.
    std::string key = folder.lexically_normal().native();
    if (table->contains(key) || std::ranges::any_of(missing, [&](const auto& m) { return m.first == key; })) continue;
    missing.emplace_back(std::move(key), folder);
  }
  if (missing.size() < 2) return;  // one read gains nothing from starting early
  std::vector<std::future<std::optional<RepositoryFacts>>> others;
  try {
    // Starts at 1 because this thread reads folder 0 itself.
    for (std::size_t i = 1; i < missing.size(); ++i) {
      others.push_back(std::async(std::launch::async, repository_facts_detail::read_facts, missing[i].second));
    }
  } catch (const std::system_error&) {
    // Futures from std::async wait in their destructors, so reads already started finish here and
    // their results are dropped.
    return;  // no thread to spare: each folder is read when first asked
  }
  table->emplace(missing[0].first, repository_facts_detail::read_facts(missing[0].second));
  // others[0] belongs to missing[1], hence the shift. Only this thread writes to the table.
  for (std::size_t i = 1; i < missing.size(); ++i) table->emplace(missing[i].first, others[i - 1].get());
}

void prefetch_checkout_and_project_facts(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  std::vector<std::filesystem::path> folders = {checkout};
  std::error_code error;
  for (const auto* folder : {&checkout, &project}) {
    // A path that cannot be resolved is left out. A canonical path equal to the spelled one is
    // harmless, since the prefetch skips repeated keys.
    auto canonical = std::filesystem::canonical(*folder, error);
    if (!error) folders.push_back(std::move(canonical));
  }
  prefetch_repository_facts(folders);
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

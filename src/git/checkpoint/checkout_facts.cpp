/*
 * Turns one git status listing into the facts a checkpoint compares, and judges them. The index is
 * marked before and after the listing, and its tree is kept only when both marks agree, so that
 * the facts describe one state. The judging step runs a git probe only where a fact looks wrong or
 * HEAD is absent.
 */
#include "git/checkpoint/checkout_facts.hpp"

#include <sys/stat.h>

#include "git/changes/change_list.hpp"
#include "git/changes/state_proof.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/snapshot/listed_worktree_tree.hpp"

namespace qz::git {
namespace checkout_facts_detail {

// A dangling link counts as existing, and any lstat failure counts as absent.
bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Records end in NUL: "# branch.oid AB12...", then "# branch.head main", gives head "ab12..." and
// branch "main". The placeholders "(initial)" and "(detached)" leave their field empty.
void read_branch_headers(std::string_view output, CheckoutFacts& facts) {
  while (!output.empty()) {
    const auto end = output.find('\0');
    const std::string_view record = output.substr(0, end);
    if (!record.starts_with("# ")) break;  // the headers come first
    if (record.starts_with("# branch.oid ") && record.substr(13) != "(initial)") {
      facts.head = lower_object_id(std::string(record.substr(13)));
    } else if (record.starts_with("# branch.head ") && record.substr(14) != "(detached)") {
      facts.branch = std::string(record.substr(14));
    }
    // Needed for a last record without NUL: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
}

}  // namespace checkout_facts_detail

Result<CheckoutFacts, GitOpError> read_checkout_facts(const RepositoryLayout& layout,
                                                      const std::filesystem::path& folder, bool with_trees) {
  using namespace checkout_facts_detail;
  std::optional<MarkedIndexIdentity> index;
  if (with_trees) {
    auto identity = read_marked_index_identity(folder, layout.index_file);
    // An unreadable identity is not an error; the index tree just stays absent.
    if (identity.has_value()) index = std::move(*identity);
  }
  // Taken before the status runs. Reusing the mark read with the identity stretches the later
  // comparison back over that read too.
  const auto mark_before = index ? index->mark : mark_index_file(layout.index_file);
  std::vector<std::string> args(std::begin(kListedStatusArgs), std::end(kListedStatusArgs));
  args.insert(args.begin() + 2, "--branch");
  auto status = run_contained_git({.folder = folder, .args = std::move(args)}, kGitLongLimit);
  if (!status.has_value() || status->exit_code != 0) {
    return fail(GitOpError{.kind = GitOpErrorKind::kUnknown,
                           .message = "Couldn't read the working-tree changes.",
                           .raw = "git status --porcelain=v2 failed"});
  }
  CheckoutFacts facts;
  read_branch_headers(status->out, facts);
  facts.changes = parse_porcelain_v2_changes(status->out);
  // Either sign is enough: MERGE_HEAD remains after the last conflict is staged, and unmerged
  // entries can exist without it.
  facts.merging = file_exists(layout.git_dir / "MERGE_HEAD") ||
                  std::ranges::any_of(facts.changes, [](const GitChangeEntry& entry) { return entry.conflicted; });
  // Moved only after both parsers have read it; the tree below is built from the moved copy.
  facts.status_output = std::move(status->out);
  if (const auto mark_after = mark_index_file(layout.index_file); mark_after == mark_before) {
    facts.index_mark = mark_after;
  }
  if (!with_trees) return facts;
  // An identity with the "unmerged:" prefix is not a tree id, so it must not reach index_tree.
  if (index && !index->identity.starts_with("unmerged:")) facts.index_tree = lower_object_id(index->identity);
  facts.worktree_tree = write_worktree_tree_with_index(layout, facts.status_output, facts.index_tree, std::nullopt,
                                                       RepositoryPrograms::kCheckoutFilters);
  if (facts.worktree_tree) *facts.worktree_tree = lower_object_id(*facts.worktree_tree);
  // The index moved while the status ran: its tree is not this listing's.
  if (index && !facts.index_mark) facts.index_tree = std::nullopt;
  return facts;
}

Result<std::string, GitOpError> require_checkpoint_state(const std::filesystem::path& folder,
                                                         const CheckoutFacts& facts, const std::string& branch) {
  // A detached HEAD has no branch and so differs from every name, which sends it to the probe as
  // well. If a probe finds nothing to refuse, the checks go on.
  if (facts.branch != branch) QZ_TRY_VOID(require_attached_session_branch(folder, branch));
  if (facts.merging) QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  if (!facts.head) return resolve_head_commit(folder);
  return *facts.head;
}

}  // namespace qz::git

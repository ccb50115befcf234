/*
 * Builds file-by-file diffs of a commit or a branch by listing the changed names with git and then
 * fetching the old and new text of each file. The entry points first resolve their names to ids,
 * parse_name_status caps the listing, and file_with_sides fetches the texts through
 * read_file_at_revision, which passes git's output to decode_diff_text. read_commit_diff answers
 * problems with an empty result, while read_branch_diff returns an error for each step that fails.
 */
#include "git/diffs/git_diff_result.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/history/diff_listing.hpp"
#include "git/history/working_diff.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace git_diff_result_detail {

// Paths are git's bytes: the sides are read with them, the interface gets
// them as text.
struct NameStatusEntry {
  // One letter, without the similarity score git adds to renames.
  std::string status;
  // Equals new_path when the record carries no old path.
  std::string old_path;
  std::string new_path;
};

// The records of "--name-status -M -z": at most 50 entries, truncated when
// more arrive. Names come unquoted and whole, blanks and line feeds included.
std::vector<NameStatusEntry> parse_name_status(std::string_view output, bool& truncated) {
  std::vector<NameStatusEntry> entries;
  for (NameStatusLine& line : parse_name_status_z(output)) {
    const auto status = trim_white_space(line.status);
    if (status.empty() || line.path.empty()) continue;
    // Checked after unusable records are skipped and before the push, so exactly 50 usable records
    // leave truncated alone and the 51st sets it.
    if (entries.size() == kMaxDiffFiles) {
      truncated = true;
      break;
    }
    // Taken before line.path is moved out below, since it may be a copy of that path.
    std::string old_path = line.old_path.value_or(line.path);
    // A rename arrives with a score, as in "R100", and is stored as "R".
    entries.push_back({std::string(1, status[0]), std::move(old_path), std::move(line.path)});
  }
  return entries;
}

// An added file has no old side and a deleted one no new side, so that lookup is skipped. A side
// that can't be read leaves its text empty and sets no flag.
GitDiffFile file_with_sides(const std::filesystem::path& folder, const NameStatusEntry& entry,
                            const std::string& old_revision, const std::string& old_path,
                            const std::string& new_revision) {
  GitDiffFile file{.path = to_valid_utf8(entry.new_path), .status = entry.status};
  const auto take = [&file](const std::optional<DiffText>& side, std::string& into) {
    if (!side) return;
    into = side->content;
    // Both flags are or-ed, so one set by the old side survives a plain new side.
    file.binary = file.binary || side->binary;
    file.truncated = file.truncated || side->truncated;
  };
  if (entry.status != "A") take(read_file_at_revision(folder, old_revision, old_path), file.old_content);
  if (entry.status != "D") take(read_file_at_revision(folder, new_revision, entry.new_path), file.new_content);
  return file;
}

GitOpError branch_diff_error(GitOpErrorKind kind, std::string message, std::string raw = {}) {
  return GitOpError{kind, std::move(message), std::move(raw)};
}

}  // namespace git_diff_result_detail

DiffText decode_diff_text(std::string_view bytes) {
  // A NUL at offset 7,999 makes the text binary; one at offset 8,000 is not looked at.
  if (bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return {"", true, false};
  bool truncated = false;
  if (bytes.size() > kMaxDiffSideBytes) {
    // bytes[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut
    // steps back, so a three-byte character starting at 199,999 moves the cut from 200,000 to
    // 199,999 and is dropped whole.
    std::size_t cut = kMaxDiffSideBytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0U) == 0x80U) --cut;
    bytes = bytes.substr(0, cut);
    truncated = true;
  }
  return {to_valid_utf8(bytes), false, truncated};
}

std::optional<DiffText> read_file_at_revision(const std::filesystem::path& folder, const std::string& revision,
                                              const std::string& path) {
  auto run = run_contained_git({.folder = folder, .args = {"show", "--end-of-options", revision + ":" + path}},
                               kGitReadLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  return decode_diff_text(run->out);
}

GitDiffResult diff_name_status(const std::filesystem::path& folder, const std::string& base,
                               const std::string& target) {
  using namespace git_diff_result_detail;
  GitDiffResult result{.base_sha = base};
  const GitListing listed =
      run_git_listing(folder, {"diff", "--name-status", "-M", "-z", "--end-of-options", base, target});
  // A failed listing is parsed as empty text, which gives a result with a base and no files.
  const std::string_view output = listed.success ? std::string_view(listed.bytes) : std::string_view();
  for (const auto& entry : parse_name_status(output, result.truncated)) {
    result.files.push_back(file_with_sides(folder, entry, base, entry.new_path, target));
  }
  return result;
}

GitDiffResult read_commit_diff(const std::filesystem::path& folder, const std::string& hash) {
  const std::string wanted(trim_white_space(hash));
  if (wanted.empty()) return {};
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") return {};
  // A "hash" that looks like an option stays a revision name.
  const auto commit = git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", wanted});
  if (!commit) return {};
  // The "^" suffix names the first parent, so a merge commit is compared with that parent alone.
  const auto parent = git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", *commit + "^"});
  // A root commit has no parent; against the empty tree its files are listed as added.
  GitDiffResult result = diff_name_status(folder, parent ? *parent : empty_tree_id(folder), *commit);
  // Replaces the base stored by diff_name_status, so a root commit reports null and not the empty
  // tree's id.
  result.base_sha = parent;
  return result;
}

Result<GitDiffResult, GitOpError> read_branch_diff(const std::filesystem::path& folder, const std::string& branch,
                                                   const std::optional<std::string>& base_branch) {
  using namespace git_diff_result_detail;
  using Kind = GitOpErrorKind;
  if (git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return fail(branch_diff_error(Kind::kNotARepo, "This folder is not a Git repository."));
  }
  const std::string name(trim_white_space(branch));
  if (name.empty()) return fail(branch_diff_error(Kind::kInvalidName, "The proposed-fix branch name is empty."));
  // The "refs/heads/" prefix limits the lookup to local branches, so a tag or commit id of the
  // same name doesn't match.
  const auto tip = run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + name});
  if (!tip.success || tip.stdout_text.empty()) {
    return fail(branch_diff_error(Kind::kBranchNotFound,
                                  fmt::format("The proposed-fix branch '{}' no longer exists.", name), tip.stderr_text));
  }
  const std::string base_name(trim_white_space(base_branch.value_or("")));
  // A missing or blank base branch means the folder's current HEAD.
  const std::string display = base_name.empty() ? "HEAD" : base_name;
  const std::string base_ref = base_name.empty() ? "HEAD" : "refs/heads/" + base_name;
  const auto base = run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", base_ref});
  if (!base.success || base.stdout_text.empty()) {
    return fail(branch_diff_error(Kind::kBranchNotFound,
                                  fmt::format("The merge target '{}' no longer exists.", display), base.stderr_text));
  }
  // Starting from the merge base leaves out commits that reached the base only after the branch
  // split off.
  const auto merge_base = run_git_text(folder, {"merge-base", base.stdout_text, tip.stdout_text});
  if (!merge_base.success || merge_base.stdout_text.empty()) {
    return fail(branch_diff_error(
        Kind::kUnknown, fmt::format("Couldn't find shared history between '{}' and '{}'.", display, name),
        merge_base.stderr_text));
  }
  // The listing and both sides use the ids resolved above, so a branch that moves meanwhile can't
  // mix two states in one result.
  const GitListing listing =
      run_git_listing(folder, {"diff", "--name-status", "-M", "-z", merge_base.stdout_text + ".." + tip.stdout_text});
  if (!listing.success) {
    return fail(branch_diff_error(Kind::kUnknown, fmt::format("Couldn't load the changes on '{}'.", name),
                                  listing.error_text));
  }
  GitDiffResult result{.base_sha = merge_base.stdout_text};
  for (const auto& entry : parse_name_status(listing.bytes, result.truncated)) {
    // The old side is looked up under the name before a rename, the one the merge base has.
    result.files.push_back(file_with_sides(folder, entry, merge_base.stdout_text, entry.old_path, tip.stdout_text));
  }
  return result;
}

}  // namespace qz::git

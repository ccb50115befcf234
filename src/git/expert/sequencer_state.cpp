/*
 * Finds out which history operation git has in progress by looking at the files it keeps in its
 * folder, and seals what it finds into a proof. The proof joins the repository proof with the
 * branch, the original head, the target commit and a digest over git's operation files. Any change
 * to those files between two reads therefore gives a different proof. Nothing is written; the
 * answer is pieced together from files and short git commands, and no operation gives an empty
 * state without a proof.
 */
#include "git/expert/sequencer_state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "core/io_error.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/paths/git_folder_file.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace sequencer_state_detail {

// The files git keeps while a history operation is under way; their bytes
// make up the fingerprint, in this order.
constexpr std::array<std::string_view, 7> kOperationFiles = {
    "CHERRY_PICK_HEAD", "REVERT_HEAD", "ORIG_HEAD", "MERGE_MSG", "sequencer", "rebase-merge", "rebase-apply"};

// The rebase folders are tested first because a rebase that stops on a conflict can leave a
// CHERRY_PICK_HEAD too, and would otherwise be taken for a cherry-pick.
std::optional<GitSequencerKind> detect_kind(const std::filesystem::path& folder) {
  if (git_path_exists(folder, "rebase-merge") || git_path_exists(folder, "rebase-apply")) {
    return GitSequencerKind::kRebase;
  }
  if (git_path_exists(folder, "CHERRY_PICK_HEAD")) return GitSequencerKind::kCherryPick;
  if (git_path_exists(folder, "REVERT_HEAD")) return GitSequencerKind::kRevert;
  return std::nullopt;
}

std::optional<std::string> first_text_of(const std::filesystem::path& folder,
                                         std::initializer_list<std::string_view> names) {
  // The order of the names is the order of preference: the first file that can be read wins.
  for (std::string_view name : names) {
    if (auto text = read_git_path_text(folder, name)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> operation_branch(const std::filesystem::path& folder) {
  if (auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"})) return branch;
  // HEAD is detached while a rebase runs; the branch it started from is kept.
  constexpr std::string_view kHeads = "refs/heads/";
  auto head_name = first_text_of(folder, {"rebase-merge/head-name", "rebase-apply/head-name"});
  // A rebase started from a detached HEAD has no "refs/heads/" name in this file, so it reports no
  // branch.
  if (head_name && head_name->starts_with(kHeads)) return head_name->substr(kHeads.size());
  return std::nullopt;
}

// For a cherry-pick or revert the target is the commit being applied or undone; for a rebase it is
// the commit the work is moved onto.
std::optional<std::string> operation_target(const std::filesystem::path& folder, GitSequencerKind kind) {
  switch (kind) {
    case GitSequencerKind::kCherryPick: return read_git_path_text(folder, "CHERRY_PICK_HEAD");
    case GitSequencerKind::kRevert: return read_git_path_text(folder, "REVERT_HEAD");
    case GitSequencerKind::kRebase: return first_text_of(folder, {"rebase-merge/onto", "rebase-apply/onto"});
  }
  return std::nullopt;
}

Result<std::string, GitOpError> fingerprint_operation_files(const std::filesystem::path& folder) {
  // The git folder itself, against which the files below are named and read.
  QZ_TRY(std::filesystem::path git_dir, resolve_git_path(folder, "."));
  Sha256Digest digest;
  for (std::string_view name : kOperationFiles) {
    QZ_TRY(std::filesystem::path path, resolve_git_path(folder, name));
    if (auto added = fingerprint_git_path(git_dir, path, digest); !added.has_value()) {
      return fail(unknown_git_failure("Couldn't fingerprint Git's in-progress operation state.", added.error()));
    }
  }
  return digest.hex();
}

std::string debug_form(GitSequencerKind kind) {
  switch (kind) {
    case GitSequencerKind::kCherryPick: return "Some(CherryPick)";
    case GitSequencerKind::kRevert: return "Some(Revert)";
    case GitSequencerKind::kRebase: return "Some(Rebase)";
  }
  return "None";
}

// Always eight bytes, lowest first, whatever the machine's own order: 258 becomes 02 01 followed
// by six zero bytes.
std::string little_endian_u64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

}  // namespace sequencer_state_detail

// Counts the lines that are neither blank nor comments: "pick a\n\n# note\nexec b" gives 2, and
// the last line counts without a line break. The sum is kept in 64 bits and capped, so it cannot
// wrap to a small number.
std::uint32_t count_remaining_steps(std::string_view todo) {
  std::uint64_t steps = 0;
  while (!todo.empty()) {
    const auto end = todo.find('\n');
    std::string_view line = todo.substr(0, end);
    todo.remove_prefix(end == std::string_view::npos ? todo.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty() && !line.starts_with('#')) ++steps;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(steps, std::numeric_limits<std::uint32_t>::max()));
}

// Feeds one path into the digest: its name, then for a file the length and the bytes, for a folder
// its entries in sorted order by recursion. The length marks where the content ends, so bytes
// cannot shift between a file and the next name unnoticed.
Result<void, std::string> fingerprint_git_path(const std::filesystem::path& git_dir,
                                               const std::filesystem::path& path, Sha256Digest& digest) {
  using namespace sequencer_state_detail;
  struct stat info {};
  // lstat does not follow links, so a link to a folder is not walked. A missing path is normal and
  // adds nothing, not even its name; a file that appears later therefore changes the digest.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(IoError::from_errno(errno).display());
  }
  // git names its folder "<dir>/.", which normalises with a trailing
  // separator; without it the files are named relative to the folder itself.
  std::filesystem::path base = git_dir.lexically_normal();
  if (!base.has_filename()) base = base.parent_path();
  const auto relative = path.lexically_relative(base);
  // A path outside the git folder, whose relative form starts with "..", goes in under the path as
  // given.
  const bool inside = !relative.empty() && *relative.begin() != "..";
  digest.update(to_valid_utf8((inside ? relative : path).string()));
  if (!S_ISDIR(info.st_mode)) {
    QZ_TRY(std::string content, read_git_folder_file(git_dir, path));
    digest.update(little_endian_u64(content.size()));
    digest.update(content);
    return {};
  }
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  // On failure `increment` sets the error and the loop ends; the check below then refuses the
  // folder, so a partial listing never becomes a fingerprint.
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return fail(IoError::from_errno(error.value()).display());
  // Byte order of the paths, whatever the locale.
  std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.native() < b.native(); });
  for (const auto& entry : entries) QZ_TRY_VOID(fingerprint_git_path(git_dir, entry, digest));
  return {};
}

Result<GitSequencerState, GitOpError> read_git_sequencer_state(const std::filesystem::path& folder) {
  using namespace sequencer_state_detail;
  const auto kind = detect_kind(folder);
  // Returns before the repository is captured, so the common case of no operation costs only the
  // file checks.
  if (!kind) return GitSequencerState{};
  QZ_TRY(GitChanges capture, require_git_repository(folder));
  GitSequencerProof proof{.kind = *kind,
                          .state = std::move(capture.proof),
                          .branch = operation_branch(folder),
                          .original_head_sha =
                              first_text_of(folder, {"rebase-merge/orig-head", "rebase-apply/orig-head", "ORIG_HEAD"}),
                          .target_oid = operation_target(folder, *kind),
                          .metadata_sha256 = {}};
  QZ_TRY(proof.metadata_sha256, fingerprint_operation_files(folder));
  GitSequencerState state{.in_progress = true, .kind = *kind, .conflicted_files = list_conflicted_files(folder)};
  // When neither file exists, as in a plain cherry-pick, `remaining_steps` keeps its default.
  if (auto todo = first_text_of(folder, {"rebase-merge/git-rebase-todo", "rebase-apply/next"})) {
    state.remaining_steps = count_remaining_steps(*todo);
  }
  state.proof = std::move(proof);
  return state;
}

// Meant as a guard before a new operation starts. A failed state read is passed on as an error, so
// an unknown state does not count as free.
Result<void, GitOpError> require_no_history_operation(const std::filesystem::path& folder) {
  QZ_TRY(GitSequencerState state, read_git_sequencer_state(folder));
  if (!state.in_progress || !state.kind) return {};
  return fail(build_git_failure(GitOpErrorKind::kMergeConflict,
                                "Finish or abort the current Git history operation before starting another one.",
                                "active sequencer: " + sequencer_state_detail::debug_form(*state.kind),
                                std::move(state.conflicted_files)));
}

}  // namespace qz::git

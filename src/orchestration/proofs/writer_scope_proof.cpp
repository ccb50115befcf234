#include "orchestration/proofs/writer_scope_proof.hpp"

#include <fmt/format.h>

#include <string_view>

#include "git/review/writer_scope_git.hpp"
#include "orchestration/proofs/writer_path_delta.hpp"

namespace qz::orchestration::proofs {
namespace {

Result<std::string, git::GitOpError> run_proof_git(const std::filesystem::path& repository,
                                                   const std::vector<std::string>& args, std::string_view action) {
  auto run = git::run_writer_scope_git(repository, args, action);
  if (!run.has_value()) {
    return fail(git::GitOpError{.kind = git::GitOpErrorKind::kStalePreview,
                                .message = std::move(run.error().message),
                                .raw = std::move(run.error().detail),
                                .files = std::move(run.error().paths)});
  }
  return std::move(run->out);
}

// The id must be a full object name of a commit in the repository.
Result<void, git::GitOpError> verify_frozen_commit(const std::filesystem::path& repository, const std::string& id,
                                                   std::string_view which) {
  if (!is_full_object_id(id)) {
    return fail(
        write_scope_proof_error(fmt::format("Frozen orchestration {} is not a full hexadecimal Git object id", which)));
  }
  QZ_TRY_VOID(run_proof_git(repository, {"cat-file", "-e", id + "^{commit}"},
                            fmt::format("verify frozen orchestration {}", which)));
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> frozen_write_scope(const plan::WriteScope& scope) {
  if (scope.unrestricted) return std::nullopt;
  return scope.paths;
}

Result<void, git::GitOpError> prove_writer_write_scope(const WriterScopeProofInput& input) {
  if (!input.write_scope) return {};
  QZ_TRY_VOID(verify_frozen_commit(input.repository, input.source_commit, "source SHA"));
  QZ_TRY_VOID(verify_frozen_commit(input.repository, input.target_commit, "target SHA"));

  QZ_TRY(const std::string merge_base_output,
         run_proof_git(input.repository, {"merge-base", "--all", input.target_commit, input.source_commit},
                       "resolve the frozen source/target merge base"));
  QZ_TRY(const std::vector<std::string> bases, read_merge_bases(merge_base_output));

  WriterPathDelta delta;
  for (const std::string& base : bases) {
    if (!is_full_object_id(base)) return fail(write_scope_proof_error("Git returned an invalid merge-base object id"));
    // From the base to the writer's tip: what the target did since is not the
    // writer's change. The repository's own settings may neither hide
    // submodule changes (diff.ignoreSubmodules, a submodule's ignore in
    // .gitmodules or the config) nor limit the listing to the folder git runs in
    // (diff.relative).
    QZ_TRY(const std::string diff_output,
           run_proof_git(input.repository,
                         {"diff", "--name-status", "-z", "--find-renames", "--no-ext-diff", "--no-textconv",
                          "--ignore-submodules=none", "--no-relative", base, input.source_commit, "--"},
                         "compute the frozen writer path delta"));
    QZ_TRY_VOID(add_path_delta(delta, diff_output));
  }
  return check_paths_within_scope(delta.paths, *input.write_scope);
}

}  // namespace qz::orchestration::proofs

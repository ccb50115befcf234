/*
 * Lists the local configuration in one contained git run and hashes the raw output, so a reordered
 * entry changes the fingerprint as much as an edited one.
 */
#include "git/config/config_fingerprint.hpp"

#include "core/utf8.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_runner.hpp"
#include "utils/url_credentials.hpp"

namespace qz::git {

Result<std::string, GitOpError> fingerprint_git_config(const std::filesystem::path& repository) {
  const auto refused = [](std::string raw) {
    return GitOpError{GitOpErrorKind::kUnknown, "Couldn't fingerprint repository Git configuration.", std::move(raw)};
  };
  auto run = run_contained_git({.folder = repository, .args = {"config", "--local", "--null", "--list"}},
                               kGitReadLimit);
  if (!run.has_value()) return fail(refused(run.error().text));
  // Standard error can hold any bytes, so it is made valid UTF-8 before the masking reads it.
  if (run->exit_code != 0) return fail(refused(utils::mask_url_credentials(to_valid_utf8(run->err))));
  return Sha256Digest().update(run->out).hex();
}

}  // namespace qz::git

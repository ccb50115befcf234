/*
 * Checks and normalizes what a run start supplies, and compares a stored run with a request. The
 * path functions build on each other: canonical_utf8_path resolves an existing path,
 * check_project_path adds the trimming and the directory test, and project_run_filter_keys turns a
 * failure of that into a fallback. same_start_request does not touch the file system and relies on
 * its caller for a trimmed project path.
 */
#include "orchestration/start/start_request_checks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/io_error.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "storage/canonical_path.hpp"

namespace qz::orchestration {
namespace start_request_checks_detail {

constexpr std::string_view kUnresolvedProject = "projectPath must resolve to an existing directory: ";

// The trimmed text when it is present and not blank.
std::optional<std::string_view> supplied(const std::optional<std::string>& text) {
  // The result is a view into `text`, so the request has to outlive it.
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

AppError unresolved_project(std::string_view cause) {
  return invalid_orchestration_request(std::string(kUnresolvedProject) + std::string(cause));
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace start_request_checks_detail

Result<std::optional<std::string>> validate_start_request_hash(const StartOrchestrationRunInput& request) {
  using namespace start_request_checks_detail;
  const auto run_id = supplied(request.id);
  const auto hash = supplied(request.request_hash);
  if (!run_id && !hash) return std::optional<std::string>();
  if (!hash) return fail(invalid_orchestration_request("requestHash is required with a client-generated run id"));
  if (!run_id) return fail(invalid_orchestration_request("requestHash requires a non-empty client-generated run id"));
  // Length and digits are tested on the trimmed text, so white space around the hash does not
  // count towards the 64.
  if (hash->size() != 64 || !std::ranges::all_of(*hash, is_ascii_hex_digit)) {
    return fail(invalid_orchestration_request("requestHash must be a 64-character SHA-256 hex digest"));
  }
  std::string normalised(*hash);
  // After the digit check only A to F need folding: 'B' gives 66 - 65 + 97 = 98, which is 'b'. The
  // same hash sent in either case thus ends in one stored form.
  std::ranges::transform(normalised, normalised.begin(),
                         [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::optional<std::string>(std::move(normalised));
}

Result<std::string, std::string> canonical_utf8_path(std::string_view path) {
  using namespace start_request_checks_detail;
  const std::string text(path);
  // A zero byte would end the C string early, and stat would then examine a shorter path than the
  // one given.
  if (text.find('\0') != std::string::npos) return fail(IoError::from_errno(EINVAL).display());
  // This stat shows that the path exists and keeps the file's identity for the comparison after
  // canonicalization.
  struct stat metadata {};
  if (::stat(text.c_str(), &metadata) != 0) return fail(IoError::from_errno(errno).display());
  auto canonical = storage::canonicalize_display_path(text);
  if (!canonical) return fail(canonical.error().display());
  // The key is text: bytes that are not UTF-8 come back replaced, and such a
  // key would name some other path (or none). Only a text that still leads
  // to the same file is kept.
  struct stat resolved {};
  if (::stat(canonical->c_str(), &resolved) != 0 || !same_file(metadata, resolved)) {
    return fail(std::string("the canonical path is not valid UTF-8"));
  }
  return std::move(*canonical);
}

Result<std::string> check_project_path(std::string_view project_path) {
  using namespace start_request_checks_detail;
  const std::string path(trim_white_space(project_path));
  auto canonical = canonical_utf8_path(path);
  if (!canonical) return fail(unresolved_project(canonical.error()));
  struct stat metadata {};
  // A regular file passes canonical_utf8_path and is refused only here. The test is made on the
  // canonical path because that is the text returned as the key.
  if (::stat(canonical->c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return fail(invalid_orchestration_request("projectPath must resolve to a directory"));
  }
  return std::move(*canonical);
}

bool same_start_request(const OrchestrationRun& run, const StartOrchestrationRunInput& request,
                        std::string_view trimmed_project_path) {
  // The objective is trimmed on the request side only, so a stored objective with white space
  // around it would not match.
  return run.definition_id == request.definition_id && run.project_path == trimmed_project_path &&
         run.objective == trim_white_space(request.objective) && run.specification == request.specification &&
         run.plan == request.plan && run.policy == request.policy && run.budget == request.budget &&
         run.base_sha == request.base_sha;
}

std::pair<std::string, std::string> project_run_filter_keys(std::string_view project_path) {
  std::string path(trim_white_space(project_path));
  auto key = check_project_path(path);
  // For a link /p that leads to the folder /srv/app the pair is /srv/app and /p. When the check
  // fails, both entries are the trimmed path.
  return {key ? std::move(*key) : path, path};
}

}  // namespace qz::orchestration

#pragma once
// The checks a run start applies to its request before it opens the
// transaction: a client-generated run id must come with a hash of its
// request (so a repeated start after a lost reply is recognised and answered
// with the first run), the project path must name an existing folder, whose
// canonical path is the run's project key, and a stored run is compared
// with the request to decide whether the same request started it.
//
// Every failure is an invalid orchestration request. check_project_path and
// project_run_filter_keys read the file system: call them before taking the
// orchestration database lock, never under it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

struct OrchestrationRun;

// The fields of a run start request that the checks read.
struct StartOrchestrationRunInput {
  std::optional<std::string> id;  // the client-generated run id
  std::optional<std::string> request_hash;
  std::optional<std::string> definition_id;
  std::string project_path;
  std::string objective;
  std::string specification;
  json::Value plan;
  json::Value policy = json::Object{};  // absent from the request: an empty object
  json::Value budget = json::Object{};
  std::optional<std::string> base_sha;
};

// The request hash in its stored form (64 lowercase hexadecimal digits), or
// nothing when the request names no run id and carries no hash. Blank texts
// count as absent. Refuses "requestHash is required with a client-generated
// run id", "requestHash must be a 64-character SHA-256 hex digest" and
// "requestHash requires a non-empty client-generated run id".
Result<std::optional<std::string>> validate_start_request_hash(const StartOrchestrationRunInput& request);

// The canonical path (absolute, links resolved, no case or separator
// folding) of the trimmed path's folder. Refuses "projectPath must resolve to
// a directory" for anything but a folder, and "projectPath must resolve to an
// existing directory: " + the system's error text when the path cannot be
// read or resolved, or resolves to a path that is not UTF-8 (a key with
// replaced bytes would name no folder).
Result<std::string> check_project_path(std::string_view project_path);

// Whether `run` was started by `request`, whose project path the caller has
// trimmed: same definition id, project path, trimmed objective, exact
// specification, JSON-equal plan, policy and budget, and same base commit.
[[nodiscard]] bool same_start_request(const OrchestrationRun& run, const StartOrchestrationRunInput& request,
                                      std::string_view trimmed_project_path);

// The canonical text of an existing path (absolute, links resolved, no case
// or separator folding), or the reason it has none: the system's error, or
// "the canonical path is not valid UTF-8" when the path only has a text
// form with replaced bytes (which would name another path, or none).
// Reads the file system: never under the database lock.
Result<std::string, std::string> canonical_utf8_path(std::string_view path);

// What a listing of a project's runs filters on: the project key (the
// canonical folder, or the trimmed path itself when it names no folder that
// check_project_path accepts) and the trimmed path. Never fails.
[[nodiscard]] std::pair<std::string, std::string> project_run_filter_keys(std::string_view project_path);

}  // namespace qz::orchestration

namespace qz::json {

// The command's `input`: `specification` defaults to the empty string (null
// is refused); `policy` and `budget` to empty objects (an explicit null stays
// null). The array form may end after `plan`.
template <>
struct RecordTraits<orchestration::StartOrchestrationRunInput> {
  using R = orchestration::StartOrchestrationRunInput;
  static constexpr std::string_view name = "StartOrchestrationRunInput";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("requestHash", &R::request_hash), field("definitionId", &R::definition_id),
      field("projectPath", &R::project_path), field("objective", &R::objective),
      field("specification", &R::specification).with_default(), field("plan", &R::plan),
      field("policy", &R::policy).with_default(), field("budget", &R::budget).with_default(),
      field("baseSha", &R::base_sha).with_default());
};

}  // namespace qz::json

/*
 * Decides a bound worker's approval request and renders the decision as JSON. The binding callback
 * is first asked with no paths to learn whether the session is a bound worker; permission and
 * shell requests are then refused outright. An edit has its paths and grant root read from the
 * tool input, and only when both are readable and no root is asked for does a second binding call
 * judge the real paths. Its verdict is the sole way a decision can come out allowed.
 */
#include "agents/codex/approvals/team_worker_approval.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agents/codex/approvals/strict_shell_inspection.hpp"
#include "core/json/writer.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace team_worker_approval_detail {

using Paths = std::vector<std::string>;

const json::Value* input_member(const ToolApprovalRequest& request, std::string_view key) {
  return request.tool_input.find(key);
}

bool absent_or_null(const json::Value* value) { return value == nullptr || value->is_null(); }

// The three collectors append to one shared list and stop at the first fault, possibly after
// adding some paths. That is harmless because extract_file_change_paths drops the list when one of
// them fails. Absent and null both count as nothing supplied.
Result<void, std::string> collect_verified_paths(const json::Value* verified, Paths& paths) {
  if (absent_or_null(verified)) return {};
  const json::Array* list = verified->as_array();
  if (list == nullptr) return fail(std::string("verifiedPaths is not an array"));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* path = (*list)[i].as_string();
    if (path == nullptr) return fail(fmt::format("verifiedPaths[{}] is not a string", i));
    if (is_blank(*path)) return fail(fmt::format("verifiedPaths[{}] is blank", i));
    paths.push_back(*path);
  }
  return {};
}

Result<void, std::string> collect_single_path(const json::Value* path, Paths& paths) {
  if (absent_or_null(path)) return {};
  const std::string* text = path->as_string();
  if (text == nullptr) return fail(std::string("file-change path is not a string"));
  if (is_blank(*text)) return fail(std::string("file-change path is blank"));
  paths.push_back(*text);
  return {};
}

// Keys of the table are source paths. A change may add a second path through `move_path`, since a
// move touches both ends and both need the write check.
Result<void, std::string> collect_file_changes(const json::Value* changes, Paths& paths) {
  if (absent_or_null(changes)) return {};
  const json::Object* table = changes->as_object();
  if (table == nullptr) return fail(std::string("fileChanges is not an object"));
  for (const auto& [source, change] : *table) {
    if (is_blank(source)) return fail(std::string("fileChanges contains a blank source path"));
    paths.push_back(source);
    if (!change.is_object()) return fail(fmt::format("file change for `{}` is not an object", source));
    const json::Value* destination = change.find("move_path");
    // No move destination is the ordinary case; the source recorded above is then all this change
    // adds.
    if (absent_or_null(destination)) continue;
    const std::string* moved = destination->as_string();
    if (moved == nullptr) return fail(fmt::format("file change for `{}` has a non-string move destination", source));
    if (is_blank(*moved)) return fail(fmt::format("file change for `{}` contains a blank move destination", source));
    paths.push_back(*moved);
  }
  return {};
}

// Fixes `allowed` to false, so no caller can build an allowing decision through it.
CodexTeamDecision refusal(std::string run_id, std::string message, std::string reason, std::string classification,
                          Paths paths = {}) {
  return CodexTeamDecision{std::move(run_id), std::move(message), false, std::move(paths), std::move(reason),
                           std::move(classification)};
}

// Checks run from unreadable to forbidden to judged: bad paths, a bad grant root, a requested
// grant root, then the write rules. The binding is not asked about the paths until the first three
// have been ruled out.
std::optional<CodexTeamDecision> decide_edit(const TeamBindingCheck& binding, const ToolApprovalRequest& request,
                                             const std::string& run_id) {
  auto paths = extract_file_change_paths(request);
  if (!paths) {
    return refusal(run_id, "Team file change denied (malformed): " + paths.error(), paths.error(),
                   "malformed_file_change");
  }
  auto grant_root = read_grant_root(request);
  if (!grant_root) {
    return refusal(run_id, "Team file change denied (malformed): " + grant_root.error(), grant_root.error(),
                   "malformed_file_change");
  }
  if (*grant_root) {
    constexpr std::string_view kGrant = "persistent grantRoot capabilities are forbidden for Team workers";
    // Refused whatever the paths are, because the request reaches beyond this one change. The
    // paths still travel along so that the decision shows what was asked for.
    return refusal(run_id, fmt::format("Team file change denied: {}", kGrant), std::string(kGrant),
                   "persistent_grant", std::move(*paths));
  }
  // This second call may answer nothing although the caller's first one did, when the session has
  // stopped being bound in between; the result is then nothing too.
  auto verdict = binding(*paths);
  if (!verdict) return std::nullopt;
  // Must be built before the return statement, which moves the list away.
  std::string reason = paths->empty() ? std::string("Codex supplied no usable file-change path")
                                      : fmt::format("Codex supplied {} file-change path(s)", paths->size());
  return CodexTeamDecision{std::move(verdict->run_id), std::move(verdict->message), verdict->allowed,
                           std::move(*paths), std::move(reason), "file_change"};
}

}  // namespace team_worker_approval_detail

using namespace team_worker_approval_detail;

// Gathers from all three input members instead of taking the first one present, so a path named in
// only one of them still reaches the write check.
Result<std::vector<std::string>, std::string> extract_file_change_paths(const ToolApprovalRequest& request) {
  Paths paths;
  if (request.tool_name != "Edit") return paths;
  // Checked before any path is read: a reported correlation error makes the paths beside it
  // unusable. Any non-null value fails the request, even one that is not a string or is empty.
  if (const json::Value* error = input_member(request, "pathCorrelationError"); !absent_or_null(error)) {
    const std::string* text = error->as_string();
    if (text == nullptr || text->empty()) return fail(std::string("file-change path correlation error is malformed"));
    return fail("file-change path correlation failed: " + *text);
  }
  QZ_TRY_VOID(collect_verified_paths(input_member(request, "verifiedPaths"), paths));
  QZ_TRY_VOID(collect_single_path(input_member(request, "path"), paths));
  QZ_TRY_VOID(collect_file_changes(input_member(request, "fileChanges"), paths));
  // std::unique removes only neighbouring duplicates, so the sort has to come first. A `path` of
  // "b" with a change of "a" moved to "b" collects b, a, b and ends as a, b.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

Result<std::optional<std::string>, std::string> read_grant_root(const ToolApprovalRequest& request) {
  const json::Value* root = input_member(request, "grantRoot");
  if (absent_or_null(root)) return std::optional<std::string>();
  const std::string* text = root->as_string();
  if (text == nullptr) return fail(std::string("grantRoot is not a string"));
  // Only a truly empty string means no grant. A text of blanks is returned as a root and so leads
  // to a refusal.
  if (text->empty()) return std::optional<std::string>();
  return std::optional<std::string>(*text);
}

std::optional<CodexTeamDecision> decide_team_worker_approval(const TeamBindingCheck& binding,
                                                           const ToolApprovalRequest& request) {
  const std::string& tool = request.tool_name;
  // Filtered before the binding is asked, since that call can block and other tools have no rule
  // here.
  if (tool != "PermissionRequest" && tool != "Edit" && tool != "Bash") return std::nullopt;
  // Any verdict on no paths says the session is a bound worker.
  auto worker = binding({});
  if (!worker) return std::nullopt;
  if (tool == "PermissionRequest") {
    constexpr std::string_view kForbidden = "additional permission capabilities are forbidden for Team workers";
    return refusal(std::move(worker->run_id), fmt::format("Team permission request denied: {}", kForbidden),
                   std::string(kForbidden), "permission_request");
  }
  if (tool == "Edit") return decide_edit(binding, request, worker->run_id);
  // A worker's shell command that needs approval is always refused; the
  // inspection only says why.
  auto inspected = classify_strict_shell_command(request);
  const std::string label(write_set_label(inspected.classification));
  return refusal(std::move(worker->run_id), fmt::format("Team shell command denied ({}): {}", label, inspected.reason),
                 inspected.reason, label, std::move(inspected.paths));
}

std::string build_team_approval_payload(std::string_view tool_name, const CodexTeamDecision& decision) {
  json::Array paths;
  for (const auto& path : decision.paths) paths.emplace_back(path);
  json::Object payload;
  payload.append_unchecked("toolName", std::string(tool_name));
  payload.append_unchecked("paths", std::move(paths));
  payload.append_unchecked("classification", decision.classification);
  payload.append_unchecked("classificationReason", decision.classification_reason);
  // The payload's `reason` is the full message; the shorter cause goes under
  // `classificationReason`.
  payload.append_unchecked("reason", decision.message);
  return json::to_string(json::Value(std::move(payload)));
}

}  // namespace qz::agents::codex

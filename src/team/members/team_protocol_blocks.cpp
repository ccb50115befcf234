/*
 * Turns the text of a member's reply into a plan, report or verification record, or into one error
 * that says why it cannot be used. The parsers share one path: take the block for their info
 * string, trim and decode it as JSON, then test its content, and the error kind tells which stage
 * stopped them. Plans and reports are read field by field from a generic JSON value, so a wrongly
 * typed optional field falls back to a default instead of failing the reply. Verification is
 * decoded straight into its record and then held to the rules that tie its fields together. No
 * state is kept between calls.
 */
#include "team/members/team_protocol_blocks.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "team/members/team_fenced_block.hpp"

namespace qz::team {

namespace {

// The trimmed body of the last block, parsed as one JSON value.
Result<json::Value, TeamProtocolError> read_block_value(std::string_view reply, std::string_view info) {
  const auto body = extract_fenced_block(reply, info);
  if (!body) return fail(TeamProtocolError{.kind = TeamProtocolError::Kind::kNoBlock, .message = {}});
  auto value = json::parse(trim_white_space(*body));
  // The JSON parser's own detail is dropped: the message stays empty for this kind, and
  // team_protocol_error_text supplies a fixed sentence.
  if (!value) return fail(TeamProtocolError{.kind = TeamProtocolError::Kind::kInvalidJson, .message = {}});
  return std::move(*value);
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// A trimmed, non-blank string under `key`, else nothing.
std::optional<std::string> non_blank_string(const json::Object& object, std::string_view key) {
  // A value of another type counts as absent, so an id given as the number 7 is reported as a
  // missing id.
  const json::Value* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text = trimmed(*value->as_string());
  if (text.empty()) return std::nullopt;
  return text;
}

// Array elements that are non-blank strings, trimmed, in order; anything
// else (a missing key, another type) is an empty list.
std::vector<std::string> string_list(const json::Value* value) {
  std::vector<std::string> list;
  if (value == nullptr || !value->is_array()) return list;
  for (const json::Value& element : *value->as_array()) {
    // Unusable elements are skipped without failing the list: ["a.cpp", 3, " "] gives just
    // "a.cpp".
    if (!element.is_string()) continue;
    std::string text = trimmed(*element.as_string());
    if (!text.empty()) list.push_back(std::move(text));
  }
  return list;
}

// The value under `key`, or under `fallback` when `key` is absent.
const json::Value* key_or_fallback(const json::Object& object, std::string_view key, std::string_view fallback) {
  // A present key wins even with an unusable value: dependsOn given as 5 beside a valid depends_on
  // still ends as an empty list.
  const json::Value* value = object.find(key);
  return value != nullptr ? value : object.find(fallback);
}

// The id is the one required field; the others fall back to the id, an empty text or an empty
// list.
Result<PlanTask, TeamProtocolError> read_plan_task(const json::Value& element) {
  const json::Object* object = element.as_object();
  if (object == nullptr) return fail(team_schema_error("task must be an object"));
  auto id = non_blank_string(*object, "id");
  if (!id) return fail(team_schema_error("task missing id"));
  PlanTask task;
  task.id = std::move(*id);
  // Has to follow the line that stores the id: the fallback reads task.id, because *id has been
  // moved from by then.
  task.title = non_blank_string(*object, "title").value_or(task.id);
  if (const json::Value* goal = object->find("goal"); goal != nullptr && goal->is_string()) {
    task.goal = trimmed(*goal->as_string());
  }
  task.files = string_list(object->find("files"));
  task.depends_on = string_list(key_or_fallback(*object, "dependsOn", "depends_on"));
  return task;
}

// Expects text that has been through normalise_status; "Done" or "in-progress" passed in directly
// would match nothing.
std::optional<ReportStatus> report_status_from(std::string_view normalised) {
  if (normalised == "done") return ReportStatus::kDone;
  if (normalised == "progress" || normalised == "in_progress") return ReportStatus::kProgress;
  if (normalised == "blocked") return ReportStatus::kBlocked;
  if (normalised == "need_paths" || normalised == "needpaths") return ReportStatus::kNeedPaths;
  if (normalised == "question") return ReportStatus::kQuestion;
  return std::nullopt;
}

// Folds case and hyphens, so "Need-Paths" becomes "need_paths". Inner spaces stay, which leaves
// "in progress" an unknown status.
std::string normalise_status(std::string_view text) {
  std::string normalised = to_unicode_lower(text);
  std::ranges::replace(normalised, '-', '_');
  return normalised;
}

}  // namespace

TeamProtocolError team_schema_error(std::string message) {
  return TeamProtocolError{.kind = TeamProtocolError::Kind::kSchema, .message = std::move(message)};
}

std::string team_protocol_error_text(const TeamProtocolError& error) {
  switch (error.kind) {
    case TeamProtocolError::Kind::kNoBlock:
      return "no fenced block found";
    case TeamProtocolError::Kind::kInvalidJson:
      return "fenced block is not valid JSON";
    case TeamProtocolError::Kind::kSchema:
      return "schema mismatch: " + error.message;
  }
  // Reached just for a value outside the enumeration; the switch has no default, so a compiler can
  // still warn about a kind added later.
  return {};
}

// One unusable task refuses the whole plan, with the first broken rule met in array order as the
// error. Task order is kept, and dependency texts are passed on as read.
Result<TeamPlan, TeamProtocolError> parse_team_plan(std::string_view reply) {
  auto value = read_block_value(reply, kTeamPlanInfo);
  if (!value) return fail(std::move(value).error());
  const json::Object* top = value->as_object();
  if (top == nullptr) return fail(team_schema_error("top level must be an object"));
  const json::Value* tasks = top->find("tasks");
  if (tasks == nullptr || !tasks->is_array()) return fail(team_schema_error("missing tasks array"));
  const json::Array& elements = *tasks->as_array();
  if (elements.empty()) return fail(team_schema_error("tasks array is empty"));
  // The bound is inclusive: 32 tasks pass, 33 give "too many tasks (33 > 32)". Testing it before
  // the loop spares reading the tasks of an oversized plan.
  if (elements.size() > kMaxPlanTasks) {
    return fail(team_schema_error(fmt::format("too many tasks ({} > {})", elements.size(), kMaxPlanTasks)));
  }
  TeamPlan plan;
  std::unordered_set<std::string> seen_ids;
  for (const json::Value& element : elements) {
    auto task = read_plan_task(element);
    if (!task) return fail(std::move(task).error());
    // Lower-casing is for the comparison alone: "T1" followed by "t1" is refused with "duplicate
    // task id t1", while a stored id keeps its spelling.
    if (!seen_ids.insert(to_unicode_lower(task->id)).second) {
      return fail(team_schema_error("duplicate task id " + task->id));
    }
    plan.tasks.push_back(std::move(*task));
  }
  plan.notes = non_blank_string(*top, "notes");
  return plan;
}

Result<TeamReport, TeamProtocolError> parse_team_report(std::string_view reply) {
  auto value = read_block_value(reply, kTeamReportInfo);
  if (!value) return fail(std::move(value).error());
  const json::Object* top = value->as_object();
  if (top == nullptr) return fail(team_schema_error("top level must be an object"));
  TeamReport report;
  auto task_id = non_blank_string(*top, "taskId");
  // Unlike key_or_fallback, this also tries the second spelling when taskId is present but blank
  // or not a string.
  if (!task_id) task_id = non_blank_string(*top, "task_id");
  if (!task_id) return fail(team_schema_error("missing taskId"));
  report.task_id = std::move(*task_id);

  const json::Value* generation = key_or_fallback(*top, "assignmentGeneration", "assignment_generation");
  if (generation == nullptr || !generation->is_u64()) {
    return fail(team_schema_error("missing non-negative assignmentGeneration"));
  }
  // Reads the number without a test of its own, so the is_u64 check above must stay in front of
  // it.
  report.assignment_generation = generation->unsigned_unchecked();

  const json::Value* status = top->find("status");
  if (status == nullptr || !status->is_string() || is_blank(*status->as_string())) {
    return fail(team_schema_error("missing status"));
  }
  // For " In-Progress " this yields "in_progress", which maps to kProgress. An unknown status is
  // quoted in this normalised form, not as the member wrote it.
  const std::string normalised = normalise_status(trim_white_space(*status->as_string()));
  const auto parsed_status = report_status_from(normalised);
  if (!parsed_status) return fail(team_schema_error("unknown status " + normalised));
  report.status = *parsed_status;

  report.files_touched = string_list(key_or_fallback(*top, "filesTouched", "files_touched"));
  if (const json::Value* requests = top->find("requests"); requests != nullptr && requests->is_array()) {
    for (const json::Value& element : *requests->as_array()) {
      // Elements that are not objects are skipped, but an object without usable paths still adds a
      // request with an empty list.
      if (const json::Object* request = element.as_object(); request != nullptr) {
        report.requests.push_back(ReportRequest{.paths = string_list(request->find("paths"))});
      }
    }
  }
  report.summary = non_blank_string(*top, "summary").value_or("");
  return report;
}

// Tests run from the fingerprint to the checks to the agreement between status and failures, and
// the first broken rule is the one returned.
Result<TeamVerification, std::string> check_verification_report(TeamVerification verdict) {
  if (is_blank(verdict.fingerprint)) return fail(std::string("missing verification fingerprint"));
  const bool unnamed_check = std::ranges::any_of(
      verdict.checks, [](const VerificationCheck& check) { return is_blank(check.name) || is_blank(check.evidence); });
  // The empty case needs its own test, since any_of over no checks is false and would let a
  // verdict without evidence through.
  if (verdict.checks.empty() || unnamed_check) {
    return fail(std::string("checks require a name and non-empty evidence"));
  }
  const bool failed_check = std::ranges::any_of(verdict.checks, [](const VerificationCheck& c) { return !c.passed; });
  // A fail verdict needs both halves: a failed check with no failedTasks is refused, and so is a
  // failed task with every check passed.
  if (verdict.status == TeamVerificationStatus::kFail && (verdict.failed_tasks.empty() || !failed_check)) {
    return fail(std::string("fail verdict requires failedTasks and a failed check"));
  }
  // For a pass, either half alone is enough to contradict the verdict.
  if (verdict.status == TeamVerificationStatus::kPass && (!verdict.failed_tasks.empty() || failed_check)) {
    return fail(std::string("pass verdict contains failed tasks or checks"));
  }
  return verdict;
}

Result<TeamVerification, TeamProtocolError> parse_team_verification(std::string_view reply) {
  const auto body = extract_fenced_block(reply, kTeamVerificationInfo);
  if (!body) return fail(TeamProtocolError{.kind = TeamProtocolError::Kind::kNoBlock, .message = {}});
  // Whatever the decoder refuses, a repeated key included, is reported as kInvalidJson; kSchema is
  // left for the rules of check_verification_report.
  auto verdict = json::decode_text<TeamVerification>(trim_white_space(*body));
  if (!verdict) return fail(TeamProtocolError{.kind = TeamProtocolError::Kind::kInvalidJson, .message = {}});
  auto checked = check_verification_report(std::move(*verdict));
  if (!checked) return fail(team_schema_error(std::move(checked).error()));
  return std::move(*checked);
}

}  // namespace qz::team

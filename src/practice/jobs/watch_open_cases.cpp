#include "practice/jobs/watch_open_cases.hpp"

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/inbox_and_jobs.hpp"
#include "practice/jobs/job_log.hpp"

namespace qz::practice {
namespace {

constexpr std::string_view kOpenCasesJob = kWatchOpenCases;

StudioResult stamp_client_check(const std::string& root, const std::string& folder, const std::string& now,
                                bool changed, const std::optional<std::string>& latest_date) {
  QZ_TRY(ClientRecord client, read_client_record(root, folder));
  client.last_job_run_at = now;
  client.updated_at = now;
  if (changed) {
    client.last_portal_change_at = now;
    if (latest_date) client.latest_portal_date = latest_date;
  }
  return save_client_record(root, folder, client);
}

StudioResult write_case_record(const std::string& root, const OpenCaseRef& ref, const CaseRecord& record) {
  auto held = lock_cabinet(root);
  return write_json_atomic(case_json_path(root, ref.client_folder, ref.case_slug), record);
}

InboxItem portal_change_item(const OpenCaseRef& ref, const CaseSnapshot& snapshot,
                             const std::vector<PortalChange>& changes) {
  return InboxItem{.id = ids::new_uuid_v4(),
                   .type = "portal_change",
                   .client_name = ref.client_name,
                   .case_slug = ref.case_slug,
                   .case_number = ref.number,
                   .snapshot = json::encode(snapshot),
                   .changes = json::encode(changes),
                   .message = "Portal update on " + ref.number,
                   .created_at = now_rfc3339(),
                   .read = false};
}

}  // namespace

bool scope_names_client(const JobRunScope& scope, const ClientSummary& client) {
  if (!scope.client_name) return true;
  return equal_ignoring_ascii_case(client.folder_name, *scope.client_name) ||
         equal_ignoring_ascii_case(client.name, *scope.client_name);
}

StudioValue<std::vector<OpenCaseRef>> collect_open_cases(const std::string& root, const JobRunScope& scope) {
  QZ_TRY(CabinetRecord cabinet, read_cabinet_json(root));
  QZ_TRY(PracticeLocale locale, parse_practice_locale(cabinet.practice_locale));
  QZ_TRY(std::vector<ClientSummary> clients, list_clients(root));
  std::vector<OpenCaseRef> open;
  for (const auto& client : clients) {
    if (!scope_names_client(scope, client)) continue;
    QZ_TRY(std::vector<CaseRecord> cases, list_cases(root, client.folder_name));
    for (const auto& record : cases) {
      if (scope.case_slug && record.number_slug != *scope.case_slug) continue;
      const std::string number(trim_white_space(record.number));
      if (record.status != "open" || number.empty() || !validate_case_number(number, locale)) continue;
      open.push_back(OpenCaseRef{.client_folder = client.folder_name,
                                 .client_name = client.name,
                                 .case_slug = record.number_slug,
                                 .number = number});
    }
  }
  return open;
}

StudioValue<bool> check_open_case(const std::string& root, const CourtPortal& portal, const OpenCaseRef& ref) {
  const std::string now = now_rfc3339();
  const auto case_file = case_json_path(root, ref.client_folder, ref.case_slug);
  if (!path_has_metadata(case_file)) return fail("Case '" + ref.case_slug + "' was not found.");
  QZ_TRY(CaseRecord record, read_case_json(case_file));
  record.last_job_run_at = now;
  record.updated_at = now;

  auto answer = portal.fetch_case(ref.number);
  if (!answer) {
    QZ_TRY_VOID(write_case_record(root, ref, record));
    QZ_TRY_VOID(stamp_client_check(root, ref.client_folder, now, false, std::nullopt));
    return fail(std::move(answer).error());
  }
  const CaseSnapshot& current = *answer;
  if (current.court) record.court = current.court;
  if (current.section) record.section = current.section;
  if (current.stage) record.stage = current.stage;
  record.last_snapshot_hash = snapshot_hash(current);

  const auto case_folder = case_folder_path(root, ref.client_folder, ref.case_slug);
  const std::optional<CaseSnapshot> previous = read_portal_snapshot(case_folder);
  QZ_TRY_VOID(write_portal_snapshot(case_folder, current));
  bool changed = false;
  if (!previous) {
    append_job_log(root, kOpenCasesJob, "info", "Baseline snapshot for " + ref.number, ref.client_name, ref.number);
  } else if (const auto changes = diff_snapshots(*previous, current); !changes.empty()) {
    changed = true;
    record.last_portal_change_at = now;
    record.latest_portal_date = latest_hearing_date(current);
    QZ_TRY_VOID(add_inbox_item(root, portal_change_item(ref, current, changes)));
    append_job_log(root, kOpenCasesJob, "info", std::to_string(changes.size()) + " change(s) on " + ref.number,
                   ref.client_name, ref.number);
  }
  QZ_TRY_VOID(write_case_record(root, ref, record));
  QZ_TRY_VOID(stamp_client_check(root, ref.client_folder, now, changed,
                                 changed ? latest_hearing_date(current) : std::nullopt));
  return changed;
}

JobOutcome watch_open_cases(const JobContext& context) {
  QZ_TRY(std::vector<OpenCaseRef> open, collect_open_cases(context.root, context.scope));
  const auto total = static_cast<std::uint32_t>(open.size());
  if (open.empty()) {
    context.progress({.job_id = std::string(kOpenCasesJob), .current = 0, .total = 0, .message = "No open cases to check."});
    return JobCounts{};
  }
  if (context.locale != PracticeLocale::kRomanian) {
    const std::string message = "Portal not configured for this locale";
    context.progress({.job_id = std::string(kOpenCasesJob), .current = 0, .total = total, .message = message});
    append_job_log(context.root, kOpenCasesJob, "warn", message);
    return fail(message);
  }
  JobCounts counts;
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& ref = open[i];
    context.progress({.job_id = std::string(kOpenCasesJob), .current = i + 1, .total = total, .message = "Checking " + ref.number});
    auto checked = check_open_case(context.root, *context.portal, ref);
    if (!checked) {
      append_job_log(context.root, kOpenCasesJob, "error", checked.error(), ref.client_name, ref.number);
      ++counts.errors;
    } else if (*checked) {
      ++counts.changes;
    }
  }
  return counts;
}

}  // namespace qz::practice

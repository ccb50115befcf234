/*
 * Compares each open case in scope with the portal snapshot stored at its last successful check
 * and reports differences as inbox items. watch_open_cases collects the cases first, then passes
 * them one by one to check_open_case, which fetches, stores and compares the snapshot and updates
 * the case and client records. The stored snapshot is what links one run to the next, so a first
 * check only sets a baseline. An error in one case is logged and counted, and the loop goes on.
 */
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

// Carries both the full snapshot and the list of changes, and, unlike a new-case candidate, the
// slug of a case the cabinet holds.
InboxItem portal_change_item(const OpenCaseRef& ref, const CaseSnapshot& snapshot,
                             const std::vector<PortalChange>& changes) {
  return InboxItem{.id = ids::new_uuid_v4(),
                   .type = "portal_change",
                   .client_name = ref.client_name,
                   .case_slug = ref.case_slug,
                   .case_number = ref.number,
                   .snapshot = snapshot,
                   .changes = changes,
                   .message = "Portal update on " + ref.number,
                   .created_at = now_rfc3339(),
                   .read = false};
}

}  // namespace

bool scope_names_client(const JobRunScope& scope, const ClientSummary& client) {
  // A scope without a client name covers every client.
  if (!scope.client_name) return true;
  return equal_ignoring_ascii_case(client.folder_name, *scope.client_name) ||
         equal_ignoring_ascii_case(client.name, *scope.client_name);
}

// Reads the locale itself because it decides which case numbers are valid. A client in scope whose
// cases cannot be listed fails the whole collection.
StudioValue<std::vector<OpenCaseRef>> collect_open_cases(const std::string& root, const JobRunScope& scope) {
  QZ_TRY(CabinetRecord cabinet, read_cabinet_json(root));
  QZ_TRY(PracticeLocale locale, parse_practice_locale(cabinet.practice_locale));
  QZ_TRY(std::vector<ClientSummary> clients, list_clients(root));
  std::vector<OpenCaseRef> open;
  for (const auto& client : clients) {
    if (!scope_names_client(scope, client)) continue;
    QZ_TRY(std::vector<CaseRecord> cases, list_cases(root, client.folder_name));
    for (const auto& record : cases) {
      // The slug must match exactly, unlike the client name, where ASCII case is ignored.
      if (scope.case_slug && record.number_slug != *scope.case_slug) continue;
      const std::string number(trim_white_space(record.number));
      // Cases that are not "open", or whose number is blank or invalid for the locale, are passed
      // over without a log line or an error count.
      if (record.status != "open" || number.empty() || !validate_case_number(number, locale)) continue;
      open.push_back(OpenCaseRef{.client_folder = client.folder_name,
                                 .client_name = client.name,
                                 .case_slug = record.number_slug,
                                 .number = number});
    }
  }
  return open;
}

// A stamp without `checked_at` writes nothing. The change fields are touched only when
// `changed_at` is set, so a check that found no change keeps the dates of the last one.
StudioResult write_client_stamp(const std::string& root, const ClientStamp& stamp) {
  if (!stamp.checked_at) return {};
  return update_client_record(root, stamp.folder, [&](ClientRecord& client) {
    client.last_job_run_at = stamp.checked_at;
    client.updated_at = *stamp.checked_at;
    if (stamp.changed_at) {
      client.last_portal_change_at = stamp.changed_at;
      // A changed snapshot without a hearing date leaves the client's earlier date in place.
      if (stamp.latest_date) client.latest_portal_date = stamp.latest_date;
    }
  });
}

// Gives true when changes were found, false when there were none or this was the first snapshot,
// and an error when the case is missing, the portal fails or a record cannot be written.
StudioValue<bool> check_open_case(const std::string& root, const CourtPortal& portal, const OpenCaseRef& ref) {
  const std::string now = now_rfc3339();
  // Tested before the portal is asked, so a case that has gone from the cabinet costs no request.
  if (!path_has_metadata(case_json_path(root, ref.client_folder, ref.case_slug))) {
    return fail("Case '" + ref.case_slug + "' was not found.");
  }
  const auto stamp_run = [&](CaseRecord& record) {
    record.last_job_run_at = now;
    record.updated_at = now;
  };

  // No lock is held across the portal call: the records are read afresh
  // when the watch writes its own fields into them.
  auto answer = portal.fetch_case(ref.number);
  if (!answer) {
    // A failed fetch still records that the case was checked. The stored snapshot is left alone,
    // so the next successful check compares against the last good one.
    QZ_TRY_VOID(update_case_record(root, ref.client_folder, ref.case_slug, stamp_run));
    QZ_TRY_VOID(write_client_stamp(root, ClientStamp{.folder = ref.client_folder, .checked_at = now}));
    return fail(std::move(answer).error());
  }
  const CaseSnapshot& current = *answer;
  const auto case_folder = case_folder_path(root, ref.client_folder, ref.case_slug);
  // Has to be read before the write below replaces it; in the other order the new snapshot would
  // be compared with itself and no change would ever show.
  const std::optional<CaseSnapshot> previous = read_portal_snapshot(case_folder);
  QZ_TRY_VOID(write_portal_snapshot(case_folder, current));
  std::vector<PortalChange> changes;
  // With nothing to compare, `changes` stays empty: no inbox item is added and the result is
  // false.
  if (!previous) {
    append_job_log(root, kOpenCasesJob, "info", "Baseline snapshot for " + ref.number, ref.client_name, ref.number);
  } else {
    changes = diff_snapshots(*previous, current);
  }
  const bool changed = !changes.empty();
  if (changed) {
    QZ_TRY_VOID(add_inbox_item(root, portal_change_item(ref, current, changes)));
    append_job_log(root, kOpenCasesJob, "info", std::to_string(changes.size()) + " change(s) on " + ref.number,
                   ref.client_name, ref.number);
  }
  const auto latest = latest_hearing_date(current);
  QZ_TRY_VOID(update_case_record(root, ref.client_folder, ref.case_slug, [&](CaseRecord& record) {
    stamp_run(record);
    // Court, section and stage are replaced only when the portal gives a value, so an answer
    // lacking one does not erase what the record holds. The hash is renewed at each successful
    // check, changed or not.
    if (current.court) record.court = current.court;
    if (current.section) record.section = current.section;
    if (current.stage) record.stage = current.stage;
    record.last_snapshot_hash = snapshot_hash(current);
    if (changed) {
      record.last_portal_change_at = now;
      record.latest_portal_date = latest;
    }
  }));
  // Leaving `changed_at` empty is what tells write_client_stamp to keep the client's change dates.
  QZ_TRY_VOID(write_client_stamp(root, ClientStamp{.folder = ref.client_folder,
                                                    .checked_at = now,
                                                    .changed_at = changed ? std::optional(now) : std::nullopt,
                                                    .latest_date = changed ? latest : std::nullopt}));
  return changed;
}

JobOutcome watch_open_cases(const JobContext& context) {
  QZ_TRY(std::vector<OpenCaseRef> open, collect_open_cases(context.root, context.scope));
  const auto total = static_cast<std::uint32_t>(open.size());
  // Decided before the locale: with no open cases the job succeeds with zero counts in any locale,
  // while a single open case under an unsupported locale makes it fail.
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
    // Sent before the check, counting from one: three cases announce 1, 2 and 3 of 3.
    context.progress({.job_id = std::string(kOpenCasesJob), .current = i + 1, .total = total, .message = "Checking " + ref.number});
    auto checked = check_open_case(context.root, *context.portal, ref);
    // Three endings: an error is logged and counted, true counts as one changed case however many
    // changes it had, and false adds nothing.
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

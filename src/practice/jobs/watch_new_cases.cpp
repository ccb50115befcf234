/*
 * Searches the portal by name for each client in scope and proposes, as inbox items, the hits that
 * name one of the client's opponents and are neither in the cabinet nor already proposed. The
 * known case numbers and the inbox are read once up front and serve the whole loop. A failed
 * search costs only that client and is counted, while a failure to read or write the cabinet's own
 * files ends the job. A client is stamped whether it was skipped, its search failed or its hits
 * were gone through.
 */
#include "practice/jobs/watch_new_cases.hpp"

#include <algorithm>
#include <set>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/jobs/job_log.hpp"
#include "practice/name_keys.hpp"

namespace qz::practice {
namespace {

constexpr std::string_view kNewCasesJob = kWatchNewCases;

// Collects the numbers trimmed and leaves out blank ones. One client whose cases cannot be listed
// fails the whole collection, since a partial set would let held cases be proposed as new.
StudioValue<std::set<std::string>> existing_case_numbers(const std::string& root,
                                                         const std::vector<ClientSummary>& clients) {
  std::set<std::string> numbers;
  for (const auto& client : clients) {
    QZ_TRY(std::vector<CaseRecord> cases, list_cases(root, client.folder_name));
    for (const auto& record : cases) {
      const std::string number(trim_white_space(record.number));
      if (!number.empty()) numbers.insert(number);
    }
  }
  return numbers;
}

}  // namespace

// The parties' names are turned into keys once and each opponent is tested against them by name
// and aliases; one match is enough. A client without opponents gives false.
bool case_mentions_opponent(const ClientRecord& client, const CaseSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& party : snapshot.parties) names.push_back(party.name);
  const auto keys = name_keys(names);
  return std::any_of(client.opponents.begin(), client.opponents.end(),
                     [&](const Opponent& opponent) { return any_name_matches(opponent.name, opponent.aliases, keys); });
}

// The type, client name and case number are what watch_new_cases compares to recognise an earlier
// proposal, so changing how they are filled would make old candidates appear again. The slug stays
// empty because the cabinet has no such case yet.
InboxItem make_new_case_candidate(const std::string& client_name, const CaseSnapshot& snapshot) {
  return InboxItem{.id = ids::new_uuid_v4(),
                   .type = "new_case_candidate",
                   .client_name = client_name,
                   .case_slug = std::nullopt,
                   .case_number = snapshot.number,
                   .snapshot = snapshot,
                   .changes = std::nullopt,
                   .message = "New case candidate " + snapshot.number + " for " + client_name,
                   .created_at = now_rfc3339(),
                   .read = false};
}

JobOutcome watch_new_cases(const JobContext& context) {
  // A single case leaves nothing to search for. This comes before the locale check, so such a run
  // ends with zero counts in any locale.
  if (context.scope_kind == "case") return JobCounts{};
  if (context.locale != PracticeLocale::kRomanian) {
    const std::string message = "Portal not configured for this locale";
    context.progress({.job_id = std::string(kNewCasesJob), .current = 0, .total = 0, .message = message});
    return fail(message);
  }
  QZ_TRY(std::vector<ClientSummary> listed, list_clients(context.root));
  std::vector<ClientSummary> clients;
  for (const auto& client : listed) {
    if (scope_names_client(context.scope, client)) clients.push_back(client);
  }
  // Built from all listed clients, not just those in scope, so a case held under another client is
  // not proposed either.
  QZ_TRY(std::set<std::string> existing, existing_case_numbers(context.root, listed));
  QZ_TRY(std::vector<InboxItem> known, read_inbox_json(context.root));
  // Taken once, so all clients stamped in this run carry the same time.
  const std::string now = now_rfc3339();
  JobCounts counts;
  const auto total = static_cast<std::uint32_t>(clients.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    const auto& listed_client = clients[i];
    context.progress({.job_id = std::string(kNewCasesJob), .current = i + 1, .total = total,
                      .message = "Searching cases for " + listed_client.name});
    QZ_TRY(ClientRecord record, read_client_record(context.root, listed_client.folder_name));
    // Only the job's own stamps are written, into the record as it is then.
    const auto stamp = [&] {
      return update_client_record(context.root, listed_client.folder_name, [&](ClientRecord& current) {
        current.last_new_case_job_run_at = now;
        current.last_job_run_at = now;
        current.updated_at = now;
      });
    };
    // Without opponents case_mentions_opponent could never be true, so the portal is spared the
    // search. The client is still stamped, and the skip is not an error.
    if (trim_white_space(record.name).empty() || record.opponents.empty()) {
      QZ_TRY_VOID(stamp());
      append_job_log(context.root, kNewCasesJob, "info", "Skipped client without name or opponents", listed_client.name);
      continue;
    }
    auto found = context.portal->search_by_party(record.name);
    if (!found) {
      // Stamped before moving on, so the client's record shows the attempt even though the search
      // failed.
      QZ_TRY_VOID(stamp());
      append_job_log(context.root, kNewCasesJob, "error", found.error(), record.name);
      ++counts.errors;
      continue;
    }
    for (const auto& snapshot : *found) {
      if (trim_white_space(snapshot.number).empty() || existing.contains(snapshot.number) ||
          !case_mentions_opponent(record, snapshot)) {
        continue;
      }
      // The item's read flag plays no part: a candidate the user has already seen still blocks a
      // second one while it is in the inbox.
      const bool proposed = std::any_of(known.begin(), known.end(), [&](const InboxItem& item) {
        return item.type == "new_case_candidate" && item.client_name == record.name &&
               item.case_number == snapshot.number;
      });
      if (proposed) continue;
      QZ_TRY(InboxItem added, add_inbox_item(context.root, make_new_case_candidate(record.name, snapshot)));
      // Keeps the list current, so a number that comes twice in the portal's answer is proposed
      // once.
      known.push_back(std::move(added));
      append_job_log(context.root, kNewCasesJob, "info", "New case candidate " + snapshot.number, record.name,
                     snapshot.number);
      ++counts.changes;
    }
    QZ_TRY_VOID(stamp());
  }
  return counts;
}

}  // namespace qz::practice

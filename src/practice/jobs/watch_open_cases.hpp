#pragma once
// The job that asks the court portal about every open case with a valid
// number, keeps its last answer beside the case and files what changed.

#include <string>
#include <vector>

#include "practice/jobs/job_context.hpp"

namespace qz::practice {

struct OpenCaseRef {
  std::string client_folder;
  std::string client_name;
  std::string case_slug;
  std::string number;  // trimmed
};

// What one case's check leaves on its client's record: every check stamps
// the client, so a client whose record cannot be saved fails each of its
// cases, and a case counts as changed only once its client is stamped.
struct ClientStamp {
  std::string folder;
  std::optional<std::string> checked_at = std::nullopt;
  std::optional<std::string> changed_at = std::nullopt;
  std::optional<std::string> latest_date = std::nullopt;
};

StudioValue<std::vector<OpenCaseRef>> collect_open_cases(const std::string& root, const JobRunScope& scope);
// Whether the portal's answer differs from the one kept for the case; the
// first answer is only the baseline.
StudioValue<bool> check_open_case(const std::string& root, const CourtPortal& portal, const OpenCaseRef& ref);
StudioResult write_client_stamp(const std::string& root, const ClientStamp& stamp);
JobOutcome watch_open_cases(const JobContext& context);

}  // namespace qz::practice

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

StudioValue<std::vector<OpenCaseRef>> collect_open_cases(const std::string& root, const JobRunScope& scope);
// Whether the portal's answer differs from the one kept for the case; the
// first answer is only the baseline.
StudioValue<bool> check_open_case(const std::string& root, const CourtPortal& portal, const OpenCaseRef& ref);
JobOutcome watch_open_cases(const JobContext& context);

}  // namespace qz::practice

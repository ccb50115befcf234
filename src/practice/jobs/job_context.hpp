#pragma once
// What a job body is given for one run, and what it ends with.

#include <functional>
#include <string>
#include <string_view>

#include "practice/folder_names.hpp"
#include "practice/jobs/job_records.hpp"
#include "practice/portal/court_portal.hpp"

namespace qz::practice {

struct JobContext {
  std::string root;
  JobRunScope scope;
  std::string scope_kind;  // the scope trimmed and lower-cased
  PracticeLocale locale = PracticeLocale::kGeneric;
  const CourtPortal* portal = nullptr;
  std::function<void(const JobProgress&)> progress;
};

using JobOutcome = Result<JobCounts, std::string>;

// Whether a client of the listing is the one a scope names: its folder name
// or display name, ASCII case ignored.
[[nodiscard]] bool scope_names_client(const JobRunScope& scope, const ClientSummary& client);

}  // namespace qz::practice

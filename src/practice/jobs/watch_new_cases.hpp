#pragma once
// The job that searches the court portal for cases naming a client and one
// of its known opponents, and proposes each one the cabinet does not hold.

#include "practice/inbox_and_jobs.hpp"
#include "practice/jobs/job_context.hpp"

namespace qz::practice {

[[nodiscard]] bool case_mentions_opponent(const ClientRecord& client, const CaseSnapshot& snapshot);
[[nodiscard]] InboxItem make_new_case_candidate(const std::string& client_name, const CaseSnapshot& snapshot);
JobOutcome watch_new_cases(const JobContext& context);

}  // namespace qz::practice

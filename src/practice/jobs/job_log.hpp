#pragma once
// The cabinet's append-only job log, `.quillarbor/job-log.jsonl`: one
// compact JSON line per event of a job run. Writing never fails towards the
// job: a line that cannot be written is lost.

#include <optional>
#include <string>
#include <string_view>

namespace qz::practice {

void append_job_log(const std::string& root, std::string_view job_id, std::string_view level, std::string_view message,
                    const std::optional<std::string>& client_name = std::nullopt,
                    const std::optional<std::string>& case_number = std::nullopt);

}  // namespace qz::practice

/*
 * Builds one log entry as a JSON object and appends it with an open, a write and a close per call,
 * so no handle or state is kept between calls.
 */
#include "practice/jobs/job_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/json/writer.hpp"
#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"
#include "practice/record_files.hpp"

namespace qz::practice {

void append_job_log(const std::string& root, std::string_view job_id, std::string_view level, std::string_view message,
                    const std::optional<std::string>& client_name, const std::optional<std::string>& case_number) {
  const auto folder = std::filesystem::path(root) / ".quillarbor";
  // The error code keeps a filesystem error from being thrown; a folder that could not be made
  // shows up below as a failed open.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  json::Object entry{{"ts", json::Value(now_rfc3339())},
                     {"jobId", json::Value(std::string(job_id))},
                     {"level", json::Value(std::string(level))},
                     {"message", json::Value(std::string(message))}};
  // An absent name leaves its key out of the line; no null is written.
  if (client_name) entry.insert_or_assign("clientName", json::Value(*client_name));
  if (case_number) entry.insert_or_assign("caseNumber", json::Value(*case_number));
  const std::string line = json::to_string(json::Value(std::move(entry))) + "\n";
  // O_APPEND places each write at the file's current end, so earlier lines are never overwritten.
  fs::UniqueFd file(::open((folder / "job-log.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (file) (void)write_all(file.get(), line);
}

}  // namespace qz::practice

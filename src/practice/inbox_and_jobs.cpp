/*
 * Keeps the inbox and the job list as two JSON files in the ".quillarbor" folder under the root. A
 * change reads the whole file, edits the list in memory and writes it all back, with the cabinet
 * lock held throughout so that no other holder's change is lost. The load, save, read and write
 * functions take no lock themselves: a caller that means to change a file must hold it from the
 * read to the write.
 */
#include "practice/inbox_and_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/time/time_text.hpp"

namespace qz::practice {

namespace {

std::filesystem::path studio_state_file(const std::string& root, const char* name) {
  return std::filesystem::path(root) / ".quillarbor" / name;
}

// A missing file is an empty inbox. One that exists but cannot be read is an error, which stops
// the callers here before they write over it.
StudioValue<std::vector<InboxItem>> read_inbox_unlocked(const std::string& root) {
  const auto path = studio_state_file(root, "inbox.json");
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) return std::vector<InboxItem>();
  return read_json_record<std::vector<InboxItem>>(path, "inbox.json");
}

std::string an_hour_from_now() {
  return time::rfc3339(time::system_clock().now() + std::chrono::hours(1), time::Fraction::kAuto,
                       time::Offset::kNumericOffset);
}

}  // namespace

// Only reads: built-in jobs added here reach the disk when the caller saves the result.
StudioValue<JobsFile> load_jobs_file(const std::string& root) {
  JobsFile file;
  const auto path = studio_state_file(root, "jobs.json");
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    QZ_TRY(file, read_json_record<JobsFile>(path, "jobs.json"));
  }
  if (file.schema_version == 0) file.schema_version = 1;
  const JobState builtin[] = {
      {"watch_open_cases", "Watch open cases", "Poll the court portal for changes on open cases with a valid number.",
       true, std::nullopt, std::nullopt, std::nullopt},
      {"watch_new_cases", "Detect new cases", "Look for newly filed cases that mention a client and a known opponent.",
       true, std::nullopt, std::nullopt, std::nullopt},
  };
  // Only ids not yet in the file are appended, so a stored job keeps its enabled flag and times. A
  // file holding just a disabled "watch_new_cases" gives that job first, still disabled, then
  // "watch_open_cases".
  for (const auto& job : builtin) {
    const bool present =
        std::any_of(file.jobs.begin(), file.jobs.end(), [&](const JobState& j) { return j.id == job.id; });
    if (!present) file.jobs.push_back(job);
  }
  return file;
}

StudioResult save_jobs_file(const std::string& root, const JobsFile& file) {
  return write_json_atomic(studio_state_file(root, "jobs.json"), file);
}

StudioValue<std::vector<InboxItem>> read_inbox_json(const std::string& root) { return read_inbox_unlocked(root); }

StudioResult write_inbox_json(const std::string& root, const std::vector<InboxItem>& items) {
  return write_json_atomic(studio_state_file(root, "inbox.json"), items);
}

// Marking an item that is already read succeeds and changes nothing; the whole list is returned,
// read items included.
StudioValue<std::vector<InboxItem>> ack_inbox_item(const std::string& root, const std::string& id) {
  auto held = lock_cabinet(root);
  QZ_TRY(std::vector<InboxItem> items, read_inbox_unlocked(root));
  bool found = false;
  for (auto& item : items) {
    if (item.id != id) continue;
    item.read = true;
    found = true;
  }
  if (!found) return fail("Inbox item '" + id + "' was not found.");
  QZ_TRY_VOID(write_inbox_json(root, items));
  return items;
}

StudioValue<InboxItem> add_inbox_item(const std::string& root, InboxItem item) {
  auto held = lock_cabinet(root);
  QZ_TRY(std::vector<InboxItem> items, read_inbox_unlocked(root));
  // New items go to the front, so the list runs from newest to oldest. Duplicates are not looked
  // for here; watch_cabinet does that before it calls.
  items.insert(items.begin(), item);
  QZ_TRY_VOID(write_inbox_json(root, items));
  return item;
}

StudioValue<std::vector<JobState>> list_jobs(const std::string& root) {
  // Read only for its failure: without a readable cabinet the call ends before jobs.json is
  // touched.
  QZ_TRY_VOID(read_cabinet_json(root));
  auto held = lock_cabinet(root);
  QZ_TRY(JobsFile file, load_jobs_file(root));
  QZ_TRY_VOID(save_jobs_file(root, file));
  return std::move(file.jobs);
}

StudioValue<std::vector<JobState>> set_job_enabled(const std::string& root, const std::string& job_id, bool enabled) {
  QZ_TRY_VOID(read_cabinet_json(root));
  auto held = lock_cabinet(root);
  QZ_TRY(JobsFile file, load_jobs_file(root));
  auto job = std::find_if(file.jobs.begin(), file.jobs.end(), [&](const JobState& j) { return j.id == job_id; });
  if (job == file.jobs.end()) return fail("Unknown job '" + job_id + "'.");
  job->enabled = enabled;
  // Enabling sets the next run an hour ahead, even for a job already enabled: at 14:00 it becomes
  // 15:00. Disabling clears it.
  job->next_run_at = enabled ? std::optional<std::string>(an_hour_from_now()) : std::nullopt;
  QZ_TRY_VOID(save_jobs_file(root, file));
  return std::move(file.jobs);
}

}  // namespace qz::practice

#pragma once
// The cabinet's inbox (`.quillarbor/inbox.json`, newest first) and its job
// store (`.quillarbor/jobs.json`, completed with the built-in jobs).

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "practice/portal_snapshot.hpp"
#include "practice/record_files.hpp"

namespace qz::practice {

struct InboxItem {
  std::string id;
  std::string type;
  std::optional<std::string> client_name;
  std::optional<std::string> case_slug;
  std::optional<std::string> case_number;
  // The portal's snapshot and the changes found.
  std::optional<CaseSnapshot> snapshot;
  std::optional<std::vector<PortalChange>> changes;
  std::string message;
  std::string created_at;
  bool read = false;
};

struct JobState {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = false;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;
  std::optional<std::string> last_error;
};

struct JobsFile {
  std::uint32_t schema_version = 0;
  std::vector<JobState> jobs;
};

StudioValue<std::vector<InboxItem>> read_inbox_json(const std::string& root);
StudioResult write_inbox_json(const std::string& root, const std::vector<InboxItem>& items);
StudioValue<std::vector<InboxItem>> ack_inbox_item(const std::string& root, const std::string& id);
StudioValue<InboxItem> add_inbox_item(const std::string& root, InboxItem item);

// The stored jobs, with every built-in job the file lacks appended; writes nothing.
StudioValue<JobsFile> load_jobs_file(const std::string& root);
StudioResult save_jobs_file(const std::string& root, const JobsFile& file);

StudioValue<std::vector<JobState>> list_jobs(const std::string& root);
StudioValue<std::vector<JobState>> set_job_enabled(const std::string& root, const std::string& job_id, bool enabled);

}  // namespace qz::practice

// Read from an array, a record may stop after its last required field: the
// fields it leaves out keep their defaults, an optional one none.
template <>
struct qz::json::RecordTraits<qz::practice::InboxItem> {
  using I = qz::practice::InboxItem;
  static constexpr std::string_view name = "InboxItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &I::id), field("type", &I::type), field("clientName", &I::client_name).with_default(),
      field("caseSlug", &I::case_slug).with_default(), field("caseNumber", &I::case_number).with_default(),
      field("snapshot", &I::snapshot).with_default(), field("changes", &I::changes).with_default(),
      field("message", &I::message).with_default(), field("createdAt", &I::created_at),
      field("read", &I::read).with_default());
};

template <>
struct qz::json::RecordTraits<qz::practice::JobState> {
  using J = qz::practice::JobState;
  static constexpr std::string_view name = "JobState";
  static constexpr auto fields = std::make_tuple(
      field("id", &J::id), field("name", &J::name), field("description", &J::description),
      field("enabled", &J::enabled), field("lastRunAt", &J::last_run_at).with_default(),
      field("nextRunAt", &J::next_run_at).with_default(), field("lastError", &J::last_error).with_default());
};

template <>
struct qz::json::RecordTraits<qz::practice::JobsFile> {
  using F = qz::practice::JobsFile;
  static constexpr std::string_view name = "JobsFile";
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &F::schema_version).with_default(), field("jobs", &F::jobs));
};

#pragma once
// What one run of the studio's background jobs is asked to do, what it
// tells the interface while it runs, and what each job ends with.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::practice {

inline constexpr std::string_view kWatchOpenCases = "watch_open_cases";
inline constexpr std::string_view kWatchNewCases = "watch_new_cases";
inline constexpr std::string_view kJobProgressEvent = "studio://job-progress";
inline constexpr std::string_view kJobFinishedEvent = "studio://job-finished";

struct JobRunScope {
  std::string scope;  // "all", "job", "client" or "case", as the caller wrote it
  std::optional<std::string> job_id = std::nullopt;
  std::optional<std::string> client_name = std::nullopt;
  std::optional<std::string> case_slug = std::nullopt;
};

struct JobProgress {
  std::string job_id;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  std::string message;
};

struct JobRunResult {
  std::string job_id;
  std::uint32_t changes = 0;
  std::uint32_t errors = 0;
};

// A job body's end: its counts, or why it stopped.
struct JobCounts {
  std::uint32_t changes = 0;
  std::uint32_t errors = 0;
};

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::JobProgress> {
  using T = qz::practice::JobProgress;
  static constexpr std::string_view name = "JobProgress";
  static constexpr auto fields = std::make_tuple(field("jobId", &T::job_id), field("current", &T::current),
                                                 field("total", &T::total), field("message", &T::message));
};

template <>
struct qz::json::RecordTraits<qz::practice::JobRunResult> {
  using T = qz::practice::JobRunResult;
  static constexpr std::string_view name = "JobRunResult";
  static constexpr auto fields =
      std::make_tuple(field("jobId", &T::job_id), field("changes", &T::changes), field("errors", &T::errors));
};

#pragma once
// How the loop-metrics log names a project and a week without naming the
// project: a keyed hash of the normalised path under a random key kept in the
// data folder, and the ISO week of the event's date.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::terminal {

inline constexpr std::string_view kLoopMetricsKeyFileName = "loop-metrics.key";

// The whole content of `<data_dir>/loop-metrics.key` when it can be read and
// is not empty; otherwise 32 new random bytes, written there atomically at
// 0600 (so a crash never leaves a short key). "loop-metrics key dir: " or
// "loop-metrics key write: " + the system's text.
Result<std::string, std::string> read_or_create_loop_metrics_key(const std::filesystem::path& data_dir);

// Backslashes as slashes, trailing slashes dropped (a lone "/" stays), ASCII
// letters lower-cased: the spellings of one Windows or POSIX folder agree.
[[nodiscard]] std::string normalize_project_path_for_hash(std::string_view path);
// HMAC-SHA-256 of the normalised path under `key`, as 64 lower-case hex digits.
[[nodiscard]] std::string hash_project_id(std::string_view key, std::string_view trimmed_path);

// "2026-W05": the ISO week-numbering year and week of the UTC date.
[[nodiscard]] std::string iso_week_label(time::TimePoint at);

}  // namespace qz::terminal

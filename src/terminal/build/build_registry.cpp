/*
 * Keeps one record per build in a map and moves it from running to success or failed.
 * reserve_build creates the record and hands out a key with a fresh run number,
 * publish_build_process attaches the process, update_build_run feeds output through
 * record_build_line, and finish_build or mark_build_cancelled ends it. Calls made for a run go
 * through running_entry, which compares that number; calls made for a stop compare the
 * registration's record id. The functions take the map itself and lock nothing, so the caller must
 * hold the registry lock throughout the call.
 */
#include "terminal/build/build_registry.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "core/unicode_case.hpp"

namespace qz::terminal {
namespace build_registry_detail {

// Counts from 1, so a default BuildRunKey, whose run is 0, matches no reserved entry.
std::atomic<std::uint64_t> next_run{1};

// Gives null for an unknown id, an ended build or one started again under the same id, which is
// how late calls from an older run are turned away. The pointer goes into the map, so use it only
// while the lock is held.
BuildRecord* running_entry(BuildMap& map, const BuildRunKey& key) {
  auto found = map.find(key.entry_id);
  if (found == map.end() || found->second.run != key.run || found->second.status != BuildRunStatus::kRunning) {
    return nullptr;
  }
  return &found->second;
}

// The first keyword row that the lower-cased line meets.
std::optional<std::string_view> phase_of(std::string_view line) {
  const std::string lowered = to_full_unicode_lower(line);
  const auto has = [&lowered](std::string_view word) { return lowered.find(word) != std::string::npos; };
  // Order decides when a line holds several keywords: "Finished 1 bundle at:" yields "Bundling",
  // because that row is tested before "finished".
  if (has("error") || has("failed")) return "Error";
  if (has("bundling") || has("bundle")) return "Bundling";
  if (has("compiling")) return "Compiling";
  if (has("finished")) return "Finalizing";
  if (has("installing") || has("downloading")) return "Installing deps";
  return std::nullopt;
}

constexpr std::string_view kWhite = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::string_view trim_trailing(std::string_view text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Installers of the desktop bundler, extensions compared without regard to
// ASCII case.
bool is_installer_path(std::string_view piece) {
  if (!piece.starts_with('/')) return false;
  const std::filesystem::path path(piece);
  const std::string extension = path.extension().string();
  return equal_ignoring_ascii_case(extension, ".deb") || equal_ignoring_ascii_case(extension, ".rpm") ||
         equal_ignoring_ascii_case(extension, ".AppImage");
}

}  // namespace build_registry_detail

std::string_view build_status_text(BuildRunStatus status) {
  switch (status) {
    case BuildRunStatus::kRunning:
      return "running";
    case BuildRunStatus::kSuccess:
      return "success";
    case BuildRunStatus::kFailed:
      return "failed";
  }
  return "failed";
}

std::uint64_t build_elapsed_ms(const BuildRecord& entry, BuildRecord::Clock::time_point now) {
  // Without this check a `now` before the start would give a negative count that turns into a huge
  // unsigned number.
  if (now <= entry.started_at) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.started_at).count());
}

std::optional<BuildRunKey> reserve_build(BuildMap& map, const std::string& entry_id, std::string session_id,
                                         std::string working_dir) {
  if (auto found = map.find(entry_id); found != map.end() && found->second.status == BuildRunStatus::kRunning) {
    return std::nullopt;
  }
  BuildRecord fresh;
  fresh.session_id = std::move(session_id);
  fresh.working_dir = std::move(working_dir);
  fresh.run = build_registry_detail::next_run.fetch_add(1);
  BuildRunKey key{entry_id, fresh.run};
  // Replaces the whole record, so the log, candidates, exit code and stop count of the finished
  // run do not carry over.
  map.insert_or_assign(entry_id, std::move(fresh));
  return key;
}

bool publish_build_process(BuildMap& map, const BuildRunKey& key, agents::PersistedProcessRecord registration,
                           BuildContainment containment) {
  BuildRecord* entry = build_registry_detail::running_entry(map, key);
  // A second publication is refused, since overwriting the registration would lose the record id
  // that stops compare.
  if (entry == nullptr || entry->registration) return false;
  // The pid has to be copied out before the next line moves the registration away.
  entry->leader_pid = registration.child.pid;
  entry->registration = std::move(registration);
  entry->containment = std::move(containment);
  entry->cleanup_blocked_note.reset();
  return true;
}

bool begin_build_stop(BuildMap& map, std::string_view entry_id, std::string_view registration_key) {
  auto found = map.find(entry_id);
  if (found == map.end()) return false;
  BuildRecord& entry = found->second;
  // The key ties the stop to one registration: a caller holding the key of an earlier build cannot
  // take up its successor under the same id.
  if (entry.status != BuildRunStatus::kRunning || !entry.registration ||
      entry.registration->record_id != registration_key) {
    return false;
  }
  // A count rather than a flag lets stops overlap: with two under way, the first end_build_stop
  // leaves 1 and finish_build still refuses.
  ++entry.stops_in_progress;
  return true;
}

void end_build_stop(BuildMap& map, std::string_view entry_id) {
  // The test for zero keeps the unsigned count from wrapping when the entry was replaced by a new
  // start, whose count begins at 0.
  if (auto found = map.find(entry_id); found != map.end() && found->second.stops_in_progress > 0) {
    --found->second.stops_in_progress;
  }
}

bool finish_build(BuildMap& map, const BuildRunKey& key, std::optional<std::int32_t> exit_code,
                  std::optional<std::string> artifact_path) {
  BuildRecord* entry = build_registry_detail::running_entry(map, key);
  if (entry == nullptr || entry->stops_in_progress > 0) return false;
  // An empty exit code compares unequal to 0, so a build that was killed by a signal or never
  // started counts as failed.
  entry->status = exit_code == 0 ? BuildRunStatus::kSuccess : BuildRunStatus::kFailed;
  entry->exit_code = exit_code;
  entry->artifact_path = std::move(artifact_path);
  entry->leader_pid.reset();
  entry->registration.reset();
  entry->containment.reset();
  entry->cleanup_blocked_note.reset();
  return true;
}

std::optional<std::string> mark_build_cancelled(BuildMap& map, std::string_view entry_id,
                                                std::string_view registration_key) {
  auto found = map.find(entry_id);
  if (found == map.end()) return std::nullopt;
  BuildRecord& entry = found->second;
  if (entry.status != BuildRunStatus::kRunning || !entry.registration ||
      entry.registration->record_id != registration_key) {
    return std::nullopt;
  }
  // Once the status leaves running, running_entry no longer finds the entry, so the run task's
  // later finish_build returns false and cannot overwrite the cancellation.
  entry.status = BuildRunStatus::kFailed;
  entry.exit_code.reset();
  entry.phase = "Cancelled";
  entry.last_line = kBuildCancelledLine;
  entry.leader_pid.reset();
  entry.registration.reset();
  entry.containment.reset();
  entry.cleanup_blocked_note.reset();
  return entry.session_id;
}

void mark_build_cleanup_blocked(BuildMap& map, std::string_view entry_id,
                                const std::optional<std::string>& expected_key, std::string_view text) {
  auto found = map.find(entry_id);
  if (found == map.end()) return;
  BuildRecord& entry = found->second;
  if (entry.status != BuildRunStatus::kRunning) return;
  // With record id "a" stored, only an expected "a" acts; with no registration stored, only an
  // absent key does.
  const bool acts = entry.registration ? expected_key && *expected_key == entry.registration->record_id
                                       : !expected_key.has_value();
  if (!acts) return;
  // The status stays running, so reserve_build goes on refusing this id until the entry is ended.
  entry.phase = "Shutdown blocked";
  entry.last_line = text;
  record_build_line(entry, text);
  entry.cleanup_blocked_note = std::string(text);
}

std::optional<std::string> artifact_path_in_line(std::string_view line) {
  using namespace build_registry_detail;
  std::string_view text = trim(line);
  constexpr std::string_view kQuotes = "\"'`";
  while (!text.empty() && kQuotes.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  text = trim_trailing(text, kQuotes);

  std::vector<std::string_view> pieces;
  const auto open = text.rfind('(');
  const auto close = text.rfind(')');
  // For "/out/app.deb (12 MB)" the pieces are "12 MB", "/out/app.deb" and the whole text; the
  // second is returned, while the whole would fail on its extension ".deb (12 MB)".
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    pieces.push_back(text.substr(open + 1, close - open - 1));
    pieces.push_back(trim_trailing(text.substr(0, open), kWhite));
  }
  pieces.push_back(text);
  for (std::string_view piece : pieces) {
    piece = trim_trailing(trim(piece), "\"',;");
    if (is_installer_path(piece)) return std::string(piece);
  }
  return std::nullopt;
}

void record_build_line(BuildRecord& entry, std::string_view line) {
  entry.last_line = line;
  if (auto phase = build_registry_detail::phase_of(line)) entry.phase = *phase;
  entry.recent_log.emplace_back(line);
  while (entry.recent_log.size() > kBuildRecentLogLines) entry.recent_log.pop_front();
  // Cheap test first: most lines name no installer.
  if (line.find('/') == std::string_view::npos) return;
  auto path = artifact_path_in_line(line);
  if (!path || entry.artifact_candidates.size() >= kBuildArtifactCandidates) return;
  const std::filesystem::path candidate(*path);
  // Compared as paths, so "/out//app.deb" and "/out/app.deb" count as one and do not use up two of
  // the 16 places.
  for (const auto& known : entry.artifact_candidates) {
    if (std::filesystem::path(known) == candidate) return;
  }
  entry.artifact_candidates.push_back(std::move(*path));
}

std::optional<BuildProgressEvent> update_build_run(BuildMap& map, const BuildRunKey& key, const std::string* line) {
  BuildRecord* entry = build_registry_detail::running_entry(map, key);
  if (entry == nullptr) return std::nullopt;
  // A null line is a tick: the event repeats the stored phase and last line with a newer elapsed
  // time.
  if (line != nullptr) record_build_line(*entry, *line);
  return BuildProgressEvent{.session_id = entry->session_id,
                            .entry_id = key.entry_id,
                            .phase = entry->phase,
                            .last_line = entry->last_line,
                            .elapsed_ms = build_elapsed_ms(*entry, BuildRecord::Clock::now())};
}

std::optional<BuildStatusReport> read_build_status(const BuildMap& map, std::string_view entry_id) {
  auto found = map.find(entry_id);
  if (found == map.end()) return std::nullopt;
  const BuildRecord& entry = found->second;
  return BuildStatusReport{.status = std::string(build_status_text(entry.status)),
                           .phase = entry.phase,
                           .last_line = entry.last_line,
                           .elapsed_ms = build_elapsed_ms(entry, BuildRecord::Clock::now()),
                           .exit_code = entry.exit_code,
                           .artifact_path = entry.artifact_path,
                           .recent_log = {entry.recent_log.begin(), entry.recent_log.end()}};
}

bool matches_session_build(const BuildRecord& entry, std::string_view session_id,
                           const std::optional<std::string>& root) {
  if (entry.status != BuildRunStatus::kRunning || entry.session_id != session_id) return false;
  if (!root) return true;
  std::error_code error;
  const auto canonical_root = std::filesystem::canonical(*root, error);
  if (error) return false;
  const auto canonical_dir = std::filesystem::canonical(entry.working_dir, error);
  if (error) return false;
  auto dir_part = canonical_dir.begin();
  // Compares whole components, not characters: root "/a/b" takes "/a/b" and "/a/b/c" but not
  // "/a/bc", and a directory shorter than the root runs out of parts and is refused.
  for (const auto& part : canonical_root) {
    if (dir_part == canonical_dir.end() || *dir_part != part) return false;
    ++dir_part;
  }
  return true;
}

}  // namespace qz::terminal

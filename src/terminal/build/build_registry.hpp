#pragma once
// The build registry: one BuildRecord per entry id (chosen by the interface),
// behind one blocking mutex held for one map operation at a time, never
// across a wait, a process operation or an emit. A std::mutex is not
// poisoned by a holder that threw: later callers find the map as it was
// left. Entries stay until a new start of the same id replaces a finished
// one; nothing removes them.
//
// Every operation below is called with the lock held and receives the map.
// A start's own updates (its output lines, its progress, its end) name the
// run they belong to by a BuildRunKey: a finished id may be started again
// while its previous run task still drains, and that task must neither feed
// nor finish the new run.
//
// Lock order: the registry lock is a leaf; it is taken after the worktree
// lifecycle lock (by a start) and nothing is taken while it is held. The
// checkout write guard resolves paths under it (so no build can register
// or end while it answers).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_record.hpp"
#include "core/json/record.hpp"
#include "core/sync/guarded.hpp"

namespace qz::terminal {

inline constexpr std::size_t kBuildRecentLogLines = 200;
inline constexpr std::size_t kBuildArtifactCandidates = 16;
inline constexpr std::string_view kBuildCancelledLine = "Build cancelled after its process group stopped.";

enum class BuildRunStatus : std::uint8_t { kRunning, kSuccess, kFailed };
// "running", "success", "failed".
[[nodiscard]] std::string_view build_status_text(BuildRunStatus status);

// The shared containment of a build's tree (its session and mark): whoever
// holds a copy may end the job.
using BuildContainment = std::shared_ptr<const agents::ProcessJob>;

struct BuildRecord {
  using Clock = std::chrono::steady_clock;

  std::string session_id;
  std::string working_dir;
  BuildRunStatus status = BuildRunStatus::kRunning;
  std::string phase = "Building";
  std::string last_line;
  std::deque<std::string> recent_log;
  std::vector<std::string> artifact_candidates;
  std::optional<std::string> artifact_path;
  // The durable ownership registration of the build's process group; its
  // record id is the registration key the stop step compares.
  std::optional<agents::PersistedProcessRecord> registration;
  std::optional<std::string> cleanup_blocked_note;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint32_t> leader_pid;
  Clock::time_point started_at = Clock::now();
  std::chrono::system_clock::time_point started_wall = std::chrono::system_clock::now();
  BuildContainment containment;
  // Which start this entry belongs to (fresh for every reservation).
  std::uint64_t run = 0;
  // Stops under way: while one works, the run task does not end the entry,
  // so a cancel is never overtaken by the build's own end.
  std::uint32_t stops_in_progress = 0;
};

using BuildMap = std::map<std::string, BuildRecord, std::less<>>;

// Managed with the terminal pool; shared by the run tasks, which may outlive
// a command.
class BuildRegistry {
 public:
  sync::Guarded<BuildMap> runs;
};

struct BuildRunKey {
  std::string entry_id;
  std::uint64_t run = 0;
};

struct BuildStatusReport {
  std::string status;
  std::string phase;
  std::string last_line;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> artifact_path;
  std::vector<std::string> recent_log;
};

struct BuildProgressEvent {
  std::string session_id;
  std::string entry_id;
  std::string phase;
  std::string last_line;
  std::uint64_t elapsed_ms = 0;
};

struct BuildCompleteEvent {
  std::string session_id;
  std::string entry_id;
  bool success = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> artifact_path;
};

inline constexpr std::string_view kBuildProgressEvent = "build-progress";
inline constexpr std::string_view kBuildCompleteEvent = "build-complete";

// A fresh running entry under `entry_id`, replacing a finished one; nothing
// (and nothing changed) while an entry of that id still runs.
std::optional<BuildRunKey> reserve_build(BuildMap& map, const std::string& entry_id, std::string session_id,
                                         std::string working_dir);

// Stores the registration, its leader pid and the containment on the run's
// entry while it runs and has none yet; clears the cleanup-blocked note.
bool publish_build_process(BuildMap& map, const BuildRunKey& key, agents::PersistedProcessRecord registration,
                           BuildContainment containment);

// A stop takes up a running entry whose registration has this key (true),
// and lets go of it before it marks the entry.
bool begin_build_stop(BuildMap& map, std::string_view entry_id, std::string_view registration_key);
void end_build_stop(BuildMap& map, std::string_view entry_id);

// Ends the run's entry while it runs and no stop works on it: success for
// exit code 0, else failed;
// stores the code and artifact, clears registration, pid, containment and
// note, freezes the elapsed time.
bool finish_build(BuildMap& map, const BuildRunKey& key, std::optional<std::int32_t> exit_code,
                  std::optional<std::string> artifact_path);

// The stop step's end of a running entry whose registration has this key:
// failed, phase "Cancelled", the cancelled line, no exit code; its session
// id, or nothing when it did not act.
std::optional<std::string> mark_build_cancelled(BuildMap& map, std::string_view entry_id,
                                                std::string_view registration_key);

// Phase "Shutdown blocked" on a running entry that holds a registration with
// `expected_key`, or holds none and none is expected; the text becomes the
// last line, goes through record_build_line and is kept as the note.
void mark_build_cleanup_blocked(BuildMap& map, std::string_view entry_id,
                                const std::optional<std::string>& expected_key, std::string_view text);

// One output line: last line, phase by keywords (an error keyword wins over
// Bundling, Compiling, Finalizing and Installing deps), the recent log ring
// and the artifact candidates.
void record_build_line(BuildRecord& entry, std::string_view line);

// The installer path a line names, if any: the text between the last
// parentheses, then the text before them, then the whole (quotes, commas and
// semicolons trimmed); an absolute path of a .deb, .rpm or .AppImage.
[[nodiscard]] std::optional<std::string> artifact_path_in_line(std::string_view line);

// A run's output line (or a tick without one): fed to its entry while the
// entry is still this run's and running, and the progress to announce.
std::optional<BuildProgressEvent> update_build_run(BuildMap& map, const BuildRunKey& key,
                                                   const std::string* line);

std::optional<BuildStatusReport> read_build_status(const BuildMap& map, std::string_view entry_id);

// Whether the stop of `session_id`'s builds (under `root` when given) takes
// this entry: running, the same session, and its working directory inside
// the root (both canonicalised; either failing selects nothing).
bool matches_session_build(const BuildRecord& entry, std::string_view session_id,
                           const std::optional<std::string>& root);

// Whole milliseconds between the entry's start and `now`: a finished build's
// figure goes on growing, so the interface can tell when a run began.
[[nodiscard]] std::uint64_t build_elapsed_ms(const BuildRecord& entry, BuildRecord::Clock::time_point now);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::BuildStatusReport> {
  using R = terminal::BuildStatusReport;
  static constexpr std::string_view name = "BuildStatusReport";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("phase", &R::phase), field("lastLine", &R::last_line),
                      field("elapsedMs", &R::elapsed_ms), field("exitCode", &R::exit_code),
                      field("artifactPath", &R::artifact_path), field("recentLog", &R::recent_log));
};

template <>
struct qz::json::RecordTraits<qz::terminal::BuildProgressEvent> {
  using R = terminal::BuildProgressEvent;
  static constexpr std::string_view name = "BuildProgressEvent";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("entryId", &R::entry_id), field("phase", &R::phase),
                      field("lastLine", &R::last_line), field("elapsedMs", &R::elapsed_ms));
};

template <>
struct qz::json::RecordTraits<qz::terminal::BuildCompleteEvent> {
  using R = terminal::BuildCompleteEvent;
  static constexpr std::string_view name = "BuildCompleteEvent";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("entryId", &R::entry_id),
                      field("success", &R::success), field("exitCode", &R::exit_code),
                      field("artifactPath", &R::artifact_path));
};

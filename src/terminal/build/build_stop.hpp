#pragma once
// Stopping builds with proof. A build is let go only once its whole tree
// (its session and mark: the "job") is killed and proven empty and its
// durable group registration (kind build_process_group) is settled; then
// the entry becomes failed with phase "Cancelled". When that cannot be
// proven the entry stays running, marked "Shutdown blocked" with the
// reason, and the caller gets the text so that it can retry.
//
// Failure texts: "could not terminate contained build process tree: ...",
// "build shutdown task failed: ...", "could not start build process-group
// shutdown: ...", "build shutdown completion task failed: ...", "build
// process-group KILL failed: ...", "build process-group release failed:
// ...", "build process group <pid> is still running or cannot be verified
// absent", "build process-group proof task failed: ...", "build
// process-group proof failed: ..." (the proof's texts followed by "; TERM=
// <outcome>, KILL=<outcome>"); per build "Could not safely stop build <id>:
// <text>", "Build <id> is still starting and has no durable process-group
// registration yet; retry cleanup.", "Build <id> has no in-memory
// process-tree containment authority; cleanup remains blocked.", joined by
// line feeds. The registry lock is held only to select and to mark; the
// process work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::terminal {

inline constexpr int kBuildProofAttempts = 80;
inline constexpr std::chrono::milliseconds kBuildProofPause{25};

// Waits that long (an asynchronous timer; tests pass their own clock).
using BuildPause = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;
[[nodiscard]] BuildPause real_build_pause();

// One absence check of a build's group: true when it is gone (its record
// then removed), false while something of it may live. Blocking.
using GroupAbsenceCheck = std::function<Result<bool, std::string>()>;
// The check against the durable registration (retire_owned_process_record).
[[nodiscard]] GroupAbsenceCheck registration_absence_check(agents::PersistedProcessRecord registration);

// At most kBuildProofAttempts checks on the blocking pool, kBuildProofPause
// after each "still present" but the last.
boost::asio::awaitable<Result<void, std::string>> prove_build_group_absent(std::uint32_t leader_pid,
                                                                           GroupAbsenceCheck check,
                                                                           BuildPause pause);

// The contained shutdown of one build's tree (`containment` set): the job
// ended and proven empty, then its record retired through the proof.
boost::asio::awaitable<Result<void, std::string>> shutdown_build_process_tree(
    const agents::PersistedProcessRecord& registration, BuildContainment containment, BuildPause pause);

struct BuildStopTarget {
  std::string entry_id;
  std::optional<agents::PersistedProcessRecord> registration;
  BuildContainment containment;
};

struct StoppedBuild {
  std::string entry_id;
  std::string session_id;
};

// One after another; a failing build does not stop the others.
boost::asio::awaitable<Result<std::vector<StoppedBuild>, std::string>> stop_builds(
    std::shared_ptr<BuildRegistry> registry, std::vector<BuildStopTarget> targets, BuildPause pause);

// Every running build of the session (inside `root` when given). No
// build-complete is sent for them.
boost::asio::awaitable<Result<void, std::string>> stop_session_builds(std::shared_ptr<BuildRegistry> registry,
                                                                      std::string session_id,
                                                                      std::optional<std::string> root);

// The cancel command's body: nothing for an unknown or finished entry;
// else the stop, and build-complete (success false, no exit code) for it.
boost::asio::awaitable<Result<void, std::string>> cancel_build(std::shared_ptr<BuildRegistry> registry,
                                                               shell::ApplicationHandle app, std::string entry_id);

}  // namespace qz::terminal

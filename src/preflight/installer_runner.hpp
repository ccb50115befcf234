#pragma once
// The one installer runner, for a catalog entry's automated remediation and
// for the agent CLI installs: the program runs directly (no shell between)
// as a contained child in a session of its own, stdin on /dev/null, PATH the
// augmented search path, every output line handed to a sink as it
// completes. When `abandoned` turns true (the command that started it went
// away), and at its deadline when it has one, the child's whole session is
// ended. A line is held to 16 MiB (the rest of a longer one is dropped); a
// stream with a cap forwards at most that many bytes, the rest read and
// dropped. A signal death counts as exit code 128 + the signal.
//
// Blocking: call it from the blocking pool.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/install_run_result.hpp"
#include "core/result.hpp"
#include "preflight/remediation.hpp"

namespace qz::preflight {

inline constexpr std::chrono::minutes kDefaultInstallerDeadline{20};
// Seconds; overrides the default deadline when set to a positive number.
inline constexpr const char* kInstallerDeadlineEnv = "QUILLARBOR_INSTALLER_DEADLINE_SECONDS";

using InstallLineSink = std::function<void(std::string_view line, std::string_view stream)>;

// sudo anywhere in the program, doas, or su with a "-" argument.
[[nodiscard]] bool requires_elevated_privileges(std::string_view program, const std::vector<std::string>& args);

// What bounds one run; unset, the installer runs as long as it takes and
// every line it prints is forwarded.
struct InstallerBounds {
  std::optional<std::chrono::milliseconds> deadline;
  std::optional<std::size_t> stream_cap;
};

inline constexpr std::size_t kPrerequisiteStreamCap = std::size_t{16} << 20;

[[nodiscard]] std::chrono::milliseconds installer_deadline();

// A prerequisite's installer holds the worktree lifecycle lock while it
// runs, so it has the deadline and the per-stream cap.
[[nodiscard]] InstallerBounds prerequisite_installer_bounds();

// "not an automated remediation kind", the elevation refusal, or
// "io error: …" (start, read, wait, deadline).
Result<agents::InstallRunResult, std::string> run_automated_remediation(
    const Remediation& remediation, const InstallLineSink& sink, const InstallerBounds& bounds,
    const std::shared_ptr<std::atomic<bool>>& abandoned);

}  // namespace qz::preflight

#include "preflight/verification/shell_check.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/runtime/blocking_pool.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"
#include "preflight/verification/value_checks.hpp"

namespace qz::preflight {
namespace {

// Past this a limit is as good as none (and stays clear of clock overflow).
constexpr std::uint64_t kLongestLimitMs = std::uint64_t{365} * 24 * 3600 * 1000;

process::ContainedSpawnOptions shell_options(const std::string& command) {
  process::ContainedSpawnOptions options;
  options.argv = {"/bin/sh", "-c", command};
  options.env = platform::environment_with_augmented_path();
  options.nice_increment = 0;
  return options;
}

}  // namespace

boost::asio::awaitable<CheckOutcome> run_shell_check(std::string command, std::optional<std::string> success_when,
                                                     std::uint64_t timeout_ms) {
  const std::chrono::milliseconds limit(std::min(timeout_ms, kLongestLimitMs));
  auto capture = [options = shell_options(command), limit] {
    return process::run_contained_capture(options, limit, {}, kCheckOutputCap);
  };
  auto ran = co_await rt::run_blocking(std::move(capture));
  if (!ran.has_value())
    co_return CheckOutcome::error(fmt::format("Failed to run `{}`: {}", command, ran.error().display()));
  const process::CapturedRun& run = *ran;
  switch (run.kind) {
    case process::CapturedRun::Kind::kExited: {
      const int code = run.status.signal != 0 ? 128 + run.status.signal : run.status.code;
      co_return evaluate_command_output(command, success_when, code, run.out, run.err);
    }
    case process::CapturedRun::Kind::kTimedOut:
      co_return CheckOutcome::error(fmt::format("Command timed out after {} ms: {}", timeout_ms, command));
    case process::CapturedRun::Kind::kSpawnFailed:
    case process::CapturedRun::Kind::kWaitFailed:
    case process::CapturedRun::Kind::kContainmentFailed:
      break;
  }
  co_return CheckOutcome::error(fmt::format("Failed to run `{}`: {}", command, run.error));
}

}  // namespace qz::preflight

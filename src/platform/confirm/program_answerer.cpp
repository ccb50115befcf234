/*
 * Answers a confirmation by running a program and turning the way it ended into an outcome. The
 * command_ function supplies the arguments and any input text for a request, the run is awaited
 * for at most the request's wait, and only exit code 0 confirms. Confirm programs and desktop
 * dialogs share this path and differ in their description and command_. UnavailableAnswerer stands
 * in when nobody can be asked.
 */
#include "platform/confirm/program_answerer.hpp"

#include "core/log/log.hpp"
#include "platform/confirm/confirm_wire.hpp"
#include "platform/process/contained_run.hpp"

namespace qz::confirm {
namespace program_answerer_detail {

constexpr const char* kConfirmLogTarget = "quillarbor_lib::platform::confirm";

}  // namespace program_answerer_detail

// Other codes are kept apart from a decision to decline: a program that ends with 2 or 127 counts
// as closed unexpectedly, which is still no confirmation.
ConfirmOutcome outcome_of_exit(const process::ExitStatus& status) {
  if (status.code == 0) return ConfirmOutcome::kConfirmed;
  if (status.code == 1) return ConfirmOutcome::kCancelled;
  return ConfirmOutcome::kClosedUnexpectedly;
}

boost::asio::awaitable<ConfirmOutcome> ProgramAnswerer::answer(ConfirmRequest request) {
  using namespace program_answerer_detail;
  AnswerProgramRun run = command_(request);
  process::ContainedSpawnOptions options{.argv = std::move(run.argv)};
  // The exit code alone carries the answer, so whatever the program prints is discarded.
  options.stdout_mode = process::StdioMode::kNull;
  options.stderr_mode = process::StdioMode::kNull;
  // Deciding is interactive: the person's dialog runs at the usual priority.
  options.nice_increment = 0;
  const process::ContainedRun ran = co_await process::run_contained(std::move(options), std::move(run.stdin_text), request.wait);
  switch (ran.kind) {
    case process::ContainedRun::Kind::kExited: {
      const ConfirmOutcome outcome = outcome_of_exit(ran.status);
      if (outcome == ConfirmOutcome::kClosedUnexpectedly) {
        QZ_LOG_WARN(kConfirmLogTarget, "[confirm] {} ended with {}", description_, ran.status.display());
      }
      co_return outcome;
    }
    case process::ContainedRun::Kind::kTimedOut:
      QZ_LOG_WARN(kConfirmLogTarget, "[confirm] {} gave no answer within {} ms; it was ended", description_,
                  request.wait.count());
      co_return ConfirmOutcome::kUnavailable;
    case process::ContainedRun::Kind::kSpawnFailed:
      QZ_LOG_WARN(kConfirmLogTarget, "[confirm] could not start {}: {}", description_, ran.error);
      co_return ConfirmOutcome::kUnavailable;
    // The program had been started but its end is unknown, so this is not reported as unavailable
    // the way a failed start is.
    case process::ContainedRun::Kind::kWaitFailed:
      QZ_LOG_WARN(kConfirmLogTarget, "[confirm] lost the wait for {}: {}", description_, ran.error);
      co_return ConfirmOutcome::kClosedUnexpectedly;
  }
  co_return ConfirmOutcome::kUnavailable;
}

std::shared_ptr<ConfirmAnswerer> make_confirm_program_answerer(std::filesystem::path program) {
  auto command = [program](const ConfirmRequest& request) {
    // The path is a single argument, so spaces in it do not split it. The request goes to standard
    // input, and the line feed lets a program read it as a line.
    return AnswerProgramRun{{program.string()}, encode_request_json(request) + "\n"};
  };
  return std::make_shared<ProgramAnswerer>("confirm program " + program.string(), std::move(command));
}

boost::asio::awaitable<ConfirmOutcome> UnavailableAnswerer::answer(ConfirmRequest /*request*/) {
  co_return ConfirmOutcome::kUnavailable;
}

}  // namespace qz::confirm

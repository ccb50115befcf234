/*
 * Starts the opener's helper programs through the contained spawn, either let go at once or
 * awaited up to a limit. Both ways share one set of options that silences the program, and both
 * turn a failed start into an IoError for the caller.
 */
#include "platform/opener/opener_launcher.hpp"

#include "platform/process/contained_run.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::opener {
namespace contained_launcher_detail {

process::ContainedSpawnOptions quiet_options(std::vector<std::string> argv) {
  process::ContainedSpawnOptions options{.argv = std::move(argv)};
  options.stdout_mode = process::StdioMode::kNull;
  options.stderr_mode = process::StdioMode::kNull;
  options.nice_increment = 0;
  // What an opener starts (a browser, a file manager) is the user's, not ours.
  options.tree_ends_with_application = false;
  return options;
}

class ContainedLauncher final : public OpenerLauncher {
 public:
  Result<void, IoError> start_detached(const std::vector<std::string>& argv) override {
    // Two steps can fail, the spawn and the release; QZ_TRY returns the error of whichever did.
    QZ_TRY(auto held, process::spawn_held(quiet_options(argv)));
    // Dropped at once: the reaper collects it once it has ended.
    QZ_TRY(auto child, std::move(held).release());
    return {};
  }

  boost::asio::awaitable<Result<std::optional<process::ExitStatus>, IoError>> run(
      std::vector<std::string> argv, std::chrono::milliseconds limit) override {
    const process::ContainedRun ran = co_await process::run_contained(quiet_options(std::move(argv)), std::nullopt, limit);
    // A limit that passed is a result, not an error: the caller gets an empty optional then and
    // the exit status after a normal end. A failed spawn or wait leaves the switch and becomes an
    // error carrying ran.error.
    switch (ran.kind) {
      case process::ContainedRun::Kind::kExited:
        co_return std::optional<process::ExitStatus>(ran.status);
      case process::ContainedRun::Kind::kTimedOut:
        co_return std::optional<process::ExitStatus>();
      case process::ContainedRun::Kind::kSpawnFailed:
      case process::ContainedRun::Kind::kWaitFailed:
        break;
    }
    co_return fail(IoError::custom(ran.error));
  }
};

}  // namespace contained_launcher_detail

std::shared_ptr<OpenerLauncher> make_contained_launcher() {
  return std::make_shared<contained_launcher_detail::ContainedLauncher>();
}

}  // namespace qz::opener

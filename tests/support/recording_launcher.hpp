#pragma once
// RecordingLauncher: an opener launcher (platform/opener/opener_launcher.hpp)
// that starts nothing. It records every argument vector in order and answers
// from a script: start_detached() fails with `start_error` when set; run()
// gives the next entry of `run_results` (a clean exit when none is left).

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener/opener_launcher.hpp"

namespace qz::testing {

class RecordingLauncher final : public opener::OpenerLauncher {
 public:
  struct Call {
    bool detached = false;
    std::vector<std::string> argv;
  };

  Result<void, IoError> start_detached(const std::vector<std::string>& argv) override {
    calls.push_back({true, argv});
    if (start_error) return fail(IoError::from_errno(*start_error));
    return {};
  }

  boost::asio::awaitable<Result<std::optional<process::ExitStatus>, IoError>> run(
      std::vector<std::string> argv, std::chrono::milliseconds /*limit*/) override {
    calls.push_back({false, std::move(argv)});
    std::optional<process::ExitStatus> result = process::ExitStatus{0, 0};
    if (!run_results.empty()) {
      result = run_results.front();
      run_results.pop_front();
    }
    co_return result;
  }

  std::vector<Call> calls;
  std::optional<int> start_error;
  // nullopt entries stand for a run that reached its limit.
  std::deque<std::optional<process::ExitStatus>> run_results;
};

}  // namespace qz::testing

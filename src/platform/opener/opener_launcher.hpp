#pragma once
// How the opener starts the desktop's helper programs (xdg-open, gdbus): the
// seam between the opener's decisions and the processes, so that tests can
// record the exact argument vectors.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/process/child_process.hpp"

namespace qz::opener {

class OpenerLauncher {
 public:
  virtual ~OpenerLauncher() = default;
  // Starts argv and lets it run on its own; it is reaped when it ends.
  // Fails with the error of the start ("No such file or directory (os error 2)").
  virtual Result<void, IoError> start_detached(const std::vector<std::string>& argv) = 0;
  // Runs argv to its end; nullopt when `limit` passed first (it was then ended).
  virtual boost::asio::awaitable<Result<std::optional<process::ExitStatus>, IoError>> run(
      std::vector<std::string> argv, std::chrono::milliseconds limit) = 0;
};

// Through the contained spawn: own session, streams from and to /dev/null,
// the application's own priority (the opened program inherits it).
[[nodiscard]] std::shared_ptr<OpenerLauncher> make_contained_launcher();

}  // namespace qz::opener

#include "terminal/terminal_writers.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "terminal/terminal_pool.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::terminal {

boost::asio::awaitable<Result<void, std::string>> ensure_no_terminal_writes_repository(
    TerminalPool& pool, std::string session_id, std::vector<std::string> checkout_paths) {
  // The other terminals would be matched against these paths by their working
  // directories, which the pool does not record.
  (void)checkout_paths;
  std::vector<std::string> writers;
  {
    auto sessions = co_await pool.sessions.lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) {
      for (const auto& terminal_id : found->second) writers.push_back(terminal_id + " (<cwd unavailable>)");
    }
  }
  if (writers.empty()) co_return Result<void, std::string>{};
  std::ranges::sort(writers);
  co_return fail(fmt::format("Cannot start supervised integration while a terminal can still write this repository: "
                             "{}. Stop the terminal, wait for confirmed shutdown, and retry.",
                             fmt::join(writers, ", ")));
}

}  // namespace qz::terminal

#pragma GCC diagnostic pop

/*
 * Collects the terminals that could still write one of the given checkouts and turns them into a
 * refusal. Two pool tables are copied one after the other, and the copies move into a closure that
 * compares paths on the blocking pool. Its sorted result becomes either success or one message
 * naming the terminals found with their directories.
 */
#include "terminal/terminal_writers.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/runtime/blocking_pool.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/workdir_matching.hpp"

namespace qz::terminal {

boost::asio::awaitable<Result<void, std::string>> ensure_no_terminal_writes_repository(
    TerminalPool& pool, std::string session_id, std::vector<std::string> checkout_paths) {
  std::unordered_map<std::string, std::string> workdirs;
  {
    auto table = co_await pool.terminal_workdirs.lock();
    workdirs = *table;
  }
  std::unordered_set<std::string> session_ids;
  {
    auto sessions = co_await pool.session_terminals.lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) {
      session_ids.insert(found->second.begin(), found->second.end());
    }
  }
  auto find_writers = [workdirs = std::move(workdirs), session_ids = std::move(session_ids),
                       paths = std::move(checkout_paths)] {
    // Both sources are needed: a session terminal may have no recorded directory, and a recorded
    // directory may belong to a terminal outside the session. The set keeps an id found in both
    // from being reported twice.
    std::set<std::string> candidates(session_ids.begin(), session_ids.end());
    for (const auto& [id, workdir] : workdirs) candidates.insert(id);
    std::vector<std::pair<std::string, std::string>> writers;
    for (const auto& id : candidates) {
      if (auto writer = repository_write_candidate(workdirs, session_ids, paths, id)) writers.push_back(*writer);
    }
    std::ranges::sort(writers);
    return writers;
  };
  auto found = co_await rt::run_blocking(std::move(find_writers));
  // A failed blocking run refuses too, so success is returned only after a comparison that found
  // no writer.
  if (!found.has_value()) co_return fail(found.error().display());
  if (found->empty()) co_return Result<void, std::string>{};
  std::vector<std::string> named;
  for (const auto& [id, workdir] : *found) named.push_back(fmt::format("{} ({})", id, workdir));
  co_return fail(
      fmt::format("Cannot start supervised integration while a terminal can still write this repository: "
                  "{}. Stop the terminal, wait for confirmed shutdown, and retry.",
                  fmt::join(named, ", ")));
}

}  // namespace qz::terminal

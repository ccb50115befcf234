#include "terminal/terminal_pool.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_error.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::terminal {

boost::asio::awaitable<Result<void>> TerminalPool::shutdown_terminals_by_id(std::vector<std::string> ids) {
  std::vector<std::shared_ptr<Terminal>> targets;
  {
    auto by_id = co_await terminals.lock();
    for (const auto& id : ids) {
      auto it = by_id->find(id);
      targets.push_back(it == by_id->end() ? nullptr : it->second);
    }
  }

  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<std::optional<sync::JoinHandle<Result<void>>>> running;
  for (auto& target : targets) {
    if (target) {
      running.emplace_back(rt::spawn(executor, target->shutdown()));
    } else {
      running.emplace_back(std::nullopt);
    }
  }

  std::vector<std::string> unresolved;
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (!running[i]) continue;
    auto joined = co_await running[i]->join();
    if (!joined.has_value()) {
      unresolved.push_back(fmt::format("{}: {}", ids[i], AppError::terminal(joined.error().display()).display()));
    } else if (!joined->has_value()) {
      unresolved.push_back(fmt::format("{}: {}", ids[i], joined->error().display()));
    }
  }
  if (!unresolved.empty()) {
    co_return fail(AppError::terminal(fmt::format("{} terminal shutdown(s) remain unresolved: {}", unresolved.size(),
                                                  fmt::join(unresolved, "; "))));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> shutdown_all_terminals(TerminalPool& pool) {
  std::set<std::string> ids;
  {
    auto by_id = co_await pool.terminals.lock();
    for (const auto& [id, terminal] : *by_id) ids.insert(id);
  }
  {
    auto sessions = co_await pool.sessions.lock();
    for (const auto& [session, terminal_ids] : *sessions) ids.insert(terminal_ids.begin(), terminal_ids.end());
  }
  {
    auto shutdowns = co_await pool.shutdowns.lock();
    ids.insert(shutdowns->begin(), shutdowns->end());
  }

  auto result = co_await pool.shutdown_terminals_by_id(std::vector<std::string>(ids.begin(), ids.end()));

  {
    auto sessions = co_await pool.sessions.lock();
    std::erase_if(*sessions, [](const auto& entry) { return entry.second.empty(); });
  }
  co_return result;
}

}  // namespace qz::terminal

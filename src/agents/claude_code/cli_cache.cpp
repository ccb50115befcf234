/*
 * Reads and replaces two remembered values, each behind its own awaited guard, which is released
 * when the coroutine finishes. Freshness is judged on reading, so a stale release stays stored
 * until a newer lookup overwrites it.
 */
#include "agents/claude_code/cli_cache.hpp"

#include <utility>

namespace qz::agents::claude_code {

boost::asio::awaitable<std::optional<std::string>> ClaudeCliCache::binary_path() {
  auto path = co_await binary_path_.lock();
  co_return *path;
}

boost::asio::awaitable<void> ClaudeCliCache::remember_binary_path(std::optional<std::string> path) {
  auto held = co_await binary_path_.lock();
  *held = std::move(path);
}

boost::asio::awaitable<std::optional<std::string>> ClaudeCliCache::latest_version_younger_than(
    std::chrono::steady_clock::duration max_age, std::chrono::steady_clock::time_point now) {
  auto latest = co_await latest_version_.lock();
  // An entry exactly max_age old is already stale: with a limit of 21,600 s, an age of 21,599 s is
  // served and 21,600 s is not.
  if (!*latest || now - (*latest)->fetched_at >= max_age) co_return std::nullopt;
  co_return (*latest)->version;
}

boost::asio::awaitable<void> ClaudeCliCache::remember_latest_version(ClaudeLatestVersion latest) {
  auto held = co_await latest_version_.lock();
  *held = std::move(latest);
}

}  // namespace qz::agents::claude_code

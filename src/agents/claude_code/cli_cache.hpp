#pragma once
// ClaudeCliCache: what the Claude Code CLI checks remember between calls (the
// CLI they settled on and the newest release seen). Held by AppState.
//
// Lock order: each of the two values has its own asynchronous lock, a leaf:
// taken with no other lock of AppState held, never both at once, and held
// only to read or replace the value: no emit, child wait, file read or
// network fetch happens under it (the fetch of the newest release runs
// between a read and a write).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/sync/async_guarded.hpp"

namespace qz::agents::claude_code {

// The newest Claude Code release seen, and when it was fetched.
struct ClaudeLatestVersion {
  std::string version;
  std::chrono::steady_clock::time_point fetched_at;
};

class ClaudeCliCache {
 public:
  // The CLI path the last successful check or override settled on.
  boost::asio::awaitable<std::optional<std::string>> binary_path();
  boost::asio::awaitable<void> remember_binary_path(std::optional<std::string> path);

  // The newest release, when it was fetched less than `max_age` before `now`.
  boost::asio::awaitable<std::optional<std::string>> latest_version_younger_than(
      std::chrono::steady_clock::duration max_age, std::chrono::steady_clock::time_point now);
  boost::asio::awaitable<void> remember_latest_version(ClaudeLatestVersion latest);

 private:
  sync::AsyncGuarded<std::optional<std::string>> binary_path_;
  sync::AsyncGuarded<std::optional<ClaudeLatestVersion>> latest_version_;
};

}  // namespace qz::agents::claude_code

#pragma once
// The capture roads of the changelog commands: a turn is captured holding its
// session's capture lock (so a session's turns are numbered and checked for
// repeats one after the other), the work running on the blocking pool with
// the guard moved into it; generate_changelog_turn then summarizes the new
// capture once the lock is released.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "changelog/changelog_capture_locks.hpp"
#include "changelog/changelog_entry.hpp"
#include "changelog/turn_capture.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

// "Changelog capture lock poisoned", "Changelog capture task failed: {}",
// the settings' or the capture's own error text.
boost::asio::awaitable<Result<TurnChangelogCapture, std::string>> capture_turn_with_session_lock(
    ChangelogCaptureLocks& locks, storage::Database& database, TurnChangelogRequest request,
    std::filesystem::path settings_path);

// Captures the turn, then summarizes it; a repeated turn answers the
// previous entry without any request.
boost::asio::awaitable<Result<ChangelogEntry, std::string>> generate_changelog_turn(
    ChangelogCaptureLocks& locks, storage::Database& database, TurnChangelogRequest request,
    std::filesystem::path settings_path);

}  // namespace qz::changelog

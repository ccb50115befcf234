#pragma once
// session_change_manifest: the files a session changed in its workspace,
// measured against the tree it started from. The session is read from the
// main database, else from the live sessions of this run; the first base
// tree found for a stored session without one is recorded in its row (fill
// only), so later manifests keep the same starting point.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "core/result.hpp"
#include "git/scan/session_change_scan.hpp"

namespace qz::agents {
class LiveSessions;
}

namespace qz::composer {

class ComposerService;

// The stored session is read through the composer service's main database;
// the live-session table is held for one look-up only.
// Errors: the database's display text, "Session not found: {id}", "Session
// manifest task failed: {task error}", or the scan's own message.
boost::asio::awaitable<Result<git::SessionChangeManifest, std::string>> session_change_manifest(
    std::reference_wrapper<ComposerService> composer, std::reference_wrapper<agents::LiveSessions> live_sessions,
    std::string session_id);

}  // namespace qz::composer

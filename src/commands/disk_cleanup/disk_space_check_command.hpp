#pragma once
// check_session_disk_space: the interface's disk pre-check before it starts
// a session. Runs on the async runtime; the measurement is one task on the
// blocking pool.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "worktree/disk/admission.hpp"
#include "worktree/disk/session_ownership.hpp"

namespace qz::commands {

// The ownership check of the id, then the measurement. A short volume is
// answered with hasEnoughSpace false; failures are the checks' texts or
// "Disk-space preflight task failed: {error}".
boost::asio::awaitable<Result<worktree::SessionDiskSpaceCheck, std::string>> check_session_disk_space(
    worktree::CleanupSessionSources sessions, std::string debug_session_id, std::string project_path,
    std::string isolation, std::optional<std::string> reattach_worktree_path,
    std::optional<std::string> reattach_branch, std::optional<std::uint64_t> required_bytes);

}  // namespace qz::commands

#pragma once
// A session workspace's live git state taken on demand, for one moment of an
// agent's work (a verification command starting): the working directory's
// identity, then git's view read by a worker on the blocking pool that the
// step waits for at most 75 ms. A late or failed worker is abandoned, not
// waited for: what it published so far is taken, marked incomplete, and the
// worker runs on into a cell nobody reads any more (the cell is shared, so
// it lives until the later of the two lets go). A change recorded for the
// workspace meanwhile makes the snapshot stale: nothing is returned. Never
// fails.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "project_context/evidence/git/live_git_state.hpp"

namespace qz::project_context {

inline constexpr std::chrono::milliseconds kSessionLiveStateBudget{75};

struct WorkspaceIdentity {
  std::string project_key;
  std::string workspace_key;
  std::string directory_fingerprint;  // SHA-256 of the canonical working directory's path, lower-case hex
  std::string relative_directory;     // below the canonical root, "/"-joined; "." for the root
  friend bool operator==(const WorkspaceIdentity&, const WorkspaceIdentity&) = default;
};

// Both keys trimmed and not blank, both directories existing, the canonical
// working directory inside the canonical root; otherwise nothing. Blocking.
[[nodiscard]] std::optional<WorkspaceIdentity> resolve_workspace_identity(std::string_view project_key,
                                                                          std::string_view workspace_key,
                                                                          const std::filesystem::path& root,
                                                                          const std::filesystem::path& working_dir);

struct SessionLiveStateInput {
  std::string project_root;
  std::string working_directory = ".";  // relative to the root
  // The reader's request; its workspace path is the capture directory.
  LiveGitRequest request = {};
  // The workspace's change count when the step was prepared, and where the
  // current one is read; a count that is absent or has moved makes the
  // snapshot stale.
  std::optional<std::uint64_t> captured_change_count = std::nullopt;
  std::function<std::optional<std::uint64_t>()> current_change_count = {};
};

struct SessionLiveState {
  WorkspaceIdentity identity;
  LiveGitState state;  // `partial` set when the worker was late or failed
};

[[nodiscard]] boost::asio::awaitable<std::optional<SessionLiveState>> collect_session_live_state(
    SessionLiveStateInput input, std::chrono::steady_clock::duration budget = kSessionLiveStateBudget);

}  // namespace qz::project_context

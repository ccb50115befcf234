#pragma once
// The workspace of a live session as the language services see it: the
// session id it was looked up by (see SessionIdLookup), the canonical root, and the root's text, which is
// the workspace key of its servers (byte for byte, never lower-cased, so
// /w/App and /w/app get servers of their own) and the `workspacePath` of
// its records.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::agents {
class LiveSessions;
struct LiveSessionRecord;
}  // namespace qz::agents

namespace qz::language_services {

struct SessionWorkspace {
  std::string session_id;
  std::filesystem::path root;
  std::string root_text;
};

// A worktree session's workspace path, else its worktree path, else its
// project path; the project path for every other isolation.
[[nodiscard]] std::string session_workspace_path(const agents::LiveSessionRecord& session);

// How a caller's session id names its session. Opening, changing and asking
// about a document look it up as given, so an id with blanks around it names
// no session; the status, diagnostics and close commands trim white space at
// both ends first and answer with the trimmed id.
enum class SessionIdLookup : std::uint8_t { kAsGiven, kTrimmed };

// The id and the recorded workspace directory of a live session (not
// yet checked): "Session id is required", "Session not found". Holds the
// live-session table for the lookup only.
struct SessionDirectory {
  std::string session_id;
  std::string directory;
};
Result<SessionDirectory, std::string> find_session_directory(agents::LiveSessions& live_sessions,
                                                              std::string_view session_id, SessionIdLookup lookup);

// "Session id is required", "Session not found", "Session workspace is not
// an existing directory", "Cannot resolve session workspace: {error}",
// "Workspace validation task failed: {failure}". The file-system checks run
// on the blocking pool.
boost::asio::awaitable<Result<SessionWorkspace, std::string>> resolve_session_workspace(
    agents::LiveSessions& live_sessions, std::string_view session_id, SessionIdLookup lookup);

// The workspace of an existing directory (blocking); the same messages.
Result<SessionWorkspace, std::string> workspace_of_directory(std::string session_id, const std::string& directory);

}  // namespace qz::language_services

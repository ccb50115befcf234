/*
 * Turns a session id into a checked workspace. The lookup copies the directory out of the
 * live-session table under its lock, and the file-system check then works on that copy on the
 * blocking pool, so the table is not locked during disk access.
 */
#include "language_services/session_workspace.hpp"

#include <system_error>

#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::language_services {

std::string session_workspace_path(const agents::LiveSessionRecord& session) {
  if (session.isolation == "worktree") {
    if (session.workspace_path) return *session.workspace_path;
    if (session.worktree_path) return *session.worktree_path;
  }
  return session.project_path;
}

Result<SessionWorkspace, std::string> workspace_of_directory(std::string session_id, const std::string& directory) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a directory that cannot be
  // examined gives this same message.
  if (!std::filesystem::is_directory(directory, error)) {
    return fail(std::string("Session workspace is not an existing directory"));
  }
  // Resolves symbolic links, so that two paths to one directory share a key: if /w/link points to
  // /w/app, both give /w/app.
  auto root = std::filesystem::canonical(directory, error);
  if (error) return fail("Cannot resolve session workspace: " + error.message());
  std::string text = to_valid_utf8(root.native());
  return SessionWorkspace{std::move(session_id), std::move(root), std::move(text)};
}

Result<SessionDirectory, std::string> find_session_directory(agents::LiveSessions& live_sessions,
                                                              std::string_view session_id, SessionIdLookup lookup) {
  if (is_blank(session_id)) return fail(std::string("Session id is required"));
  std::string id(lookup == SessionIdLookup::kTrimmed ? trim_white_space(session_id) : session_id);
  auto sessions = live_sessions.lock();
  auto found = sessions->find(id);
  if (found == sessions->end()) return fail(std::string("Session not found"));
  return SessionDirectory{std::move(id), session_workspace_path(found->second)};
}

boost::asio::awaitable<Result<SessionWorkspace, std::string>> resolve_session_workspace(
    agents::LiveSessions& live_sessions, std::string_view session_id, SessionIdLookup lookup) {
  QZ_CO_TRY(auto session, find_session_directory(live_sessions, session_id, lookup));
  auto check = [session = std::move(session)] { return workspace_of_directory(session.session_id, session.directory); };
  auto checked = co_await rt::run_blocking(std::move(check));
  // A failure here is the pool task's own; a failed directory check sits inside *checked and is
  // passed on unchanged.
  if (!checked) co_return fail("Workspace validation task failed: " + checked.error().display());
  co_return std::move(*checked);
}

}  // namespace qz::language_services

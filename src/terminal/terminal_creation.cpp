/*
 * Runs the admission, starts the shell and builds the answer from the new terminal's id, the
 * session id and the given name.
 */
#include "terminal/terminal_creation.hpp"

#include "terminal/terminal_admission.hpp"

namespace qz::terminal {

boost::asio::awaitable<Result<TerminalInfo, std::string>> create_terminal(TerminalPool& pool,
                                                                          shell::ApplicationHandle app,
                                                                          const worktree::WorkspaceWriteGate& admission,
                                                                          agents::LiveSessions& live_sessions,
                                                                          TerminalSpawnRequest request,
                                                                          std::string name) {
  std::optional<std::string> cwd = request.cwd;
  // `admitted` is not read again; it is kept for its lifetime, which lasts until this coroutine
  // ends and so covers the spawn.
  QZ_CO_TRY(auto admitted, co_await await_worktree_lifecycle_for_terminal(std::move(cwd), request.session_id,
                                                                          admission, live_sessions));
  // Copied now because the request is moved into the spawn on the next line, while the answer
  // still needs the id.
  std::string session_id = request.session_id;
  auto created = co_await spawn_terminal(pool, std::move(app), std::move(request));
  if (!created.has_value()) co_return fail(created.error().display());
  co_return TerminalInfo{std::move(*created), std::move(session_id), std::move(name)};
}

}  // namespace qz::terminal
